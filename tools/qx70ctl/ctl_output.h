#pragma once
// Small text helpers of qx70ctl's output.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A JSON string literal of 8-bit text: quotes, backslashes and control characters escaped,
// bytes above 0x7E written as \u00XX (the text is taken as Latin-1), so the document stays
// valid UTF-8 whatever the printer sent.
std::string JsonString(std::string_view text);

// Bytes as hexadecimal digits, two per byte, upper case.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// 8-bit text for a terminal: printable ASCII as it is, everything else as \xXX.
std::string PrintableText(std::string_view text);

// "1 record", "2 records": a count with its noun in the singular or the plural.
std::string CountText(std::size_t count, std::string_view singular, std::string_view plural);
