#pragma once
// UTF-8 sequence checks for texts that come from outside (printers, files) on their way to a
// terminal or a JSON document.
#include <cstddef>
#include <cstdint>
#include <string_view>

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `at`, or 0 when the bytes
// there are ill-formed (overlong, surrogate, beyond U+10FFFF, cut short). `codePoint` receives the
// decoded value when not null.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at, std::uint32_t* codePoint = nullptr);
