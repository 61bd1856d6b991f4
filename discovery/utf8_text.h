#pragma once
// UTF-8 text checks for text read from outside.
#include <cstddef>
#include <string>
#include <string_view>

// The text with every ill-formed sequence replaced by U+FFFD (one for each maximal ill-formed
// part, as the system's UTF-8 decoder does); valid UTF-8 is returned unchanged.
std::string ToValidUtf8(std::string_view text);

// The number of UTF-16 units of valid UTF-8 text: the length the system's wide-character buffers
// count.
std::size_t Utf16Length(std::string_view validUtf8);
