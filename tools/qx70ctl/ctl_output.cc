/*
 * Turns 8-bit text and raw bytes into printable ASCII for JSON or a terminal, and puts a count
 * before its noun. The functions share one two-digit hex helper and keep nothing between calls.
 */
#include "tools/qx70ctl/ctl_output.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, std::uint8_t byte)
{
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

}  // namespace

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7E) {
            out += "\\u00";
            AppendHex(out, byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string HexBytes(std::span<const std::uint8_t> bytes)
{
    std::string out;
    for (std::uint8_t byte : bytes)
        AppendHex(out, byte);
    return out;
}

std::string PrintableText(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        // The backslash goes out as \x5C, so a backslash in the text can't be taken for the start
        // of an escaped byte.
        if (byte >= 0x20 && byte <= 0x7E && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            AppendHex(out, byte);
        }
    }
    return out;
}

std::string CountText(std::size_t count, std::string_view singular, std::string_view plural)
{
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}
