/*
 * Parses numbers by hand or with std::from_chars, neither of which consults the locale. Both text
 * parsers skip white space and take one sign themselves, then apply it to the magnitude at the
 * end. Nothing here reports an error: unusable input comes back as an ordinary return value.
 */
#include "base/text_numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

std::string_view SkipSpace(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    return text.substr(i);
}

}  // namespace

std::int32_t AtoiText(std::string_view text)
{
    text = SkipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    // The negative limit is 2147483648, one more than the positive one, so the magnitude needs 64
    // bits.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        // Checking after every digit keeps value small enough that a digit run of any length
        // cannot overflow the 64 bits.
        if (value > limit) {
            value = limit;
            break;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

double AtofText(std::string_view text)
{
    text = SkipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // from_chars takes no sign of its own here (handled above) and no "0x" prefix.
    auto format = std::chars_format::general;
    // The prefix goes only if a hexadecimal digit follows; "0xg" stays decimal and gives 0 from
    // its leading zero.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        (HexDigitValue(text[2]) >= 0 || (text[2] == '.' && text.size() > 3 && HexDigitValue(text[3]) >= 0))) {
        text.remove_prefix(2);
        format = std::chars_format::hex;
    }
    // from_chars would accept a minus here, turning "--5" into 5.
    if (text.empty() || text[0] == '-')
        return 0.0;
    double value = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; atof gives infinity on overflow and 0 on underflow.
        // The text's exponent tells which: scan for it.
        std::string_view number(text.data(), static_cast<std::size_t>(end - text.data()));
        auto e = number.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
        bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

std::int32_t HundredthsFromDouble(double value)
{
    double product = value * 100.0;
    // Makes up for binary rounding: 1.15 * 100 comes out just below 115 and would otherwise
    // truncate to 114.
    product += product < 0 ? -0.005 : 0.005;
    product = std::trunc(product);
    // Written as a negated range test because NaN fails both comparisons and so lands here too,
    // before the cast, which is undefined for such values.
    if (!(product >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
          product <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(product);
}
