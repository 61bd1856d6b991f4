#pragma once
// The C library's text-to-number rules, independent of the process locale (the GUI toolkit may
// set one whose decimal separator is not ".").
#include <cstdint>
#include <string_view>

// White space as the C library's isspace sees it in the "C" locale.
inline bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A to Z in lower case; every other character unchanged.
inline char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of a hexadecimal digit (either case), or -1.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// atoi: leading white space and a sign accepted, stops at the first non-digit, no digits give 0.
// A value beyond 32 bits saturates, as the target's atoi does.
std::int32_t AtoiText(std::string_view text);

// atof: leading white space, a sign, decimal or hexadecimal forms, "inf" and "nan"; stops at the
// first character that cannot continue the number; no number gives 0. Overflow gives +-infinity.
double AtofText(std::string_view text);

// A version number in hundredths: times 100, then 0.005 away from zero, truncated towards zero.
// A product outside 32 bits (or not a number) gives INT32_MIN, the target's conversion result,
// which every caller reads as "no version".
std::int32_t HundredthsFromDouble(double value);

// The first `limit` bytes of a text: the conversion into a fixed buffer of limit + 1 bytes.
inline std::string_view FirstBytes(std::string_view text, std::size_t limit)
{
    return text.substr(0, limit);
}
