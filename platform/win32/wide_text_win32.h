#pragma once
// UTF-8 texts of the core to and from the UTF-16 texts of the Windows wide interfaces.
#include <string>
#include <string_view>

// Ill-formed input becomes U+FFFD in either direction.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
