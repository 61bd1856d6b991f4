#pragma once
// The C library's text-to-number rules, independent of the process locale (the GUI toolkit may
// set one whose decimal separator is not ".").
#include <cstdint>
#include <string_view>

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
