/*
 * Reads build strings as numbers or port type codes and converts versions between text and
 * hundredths. One constant table serves both directions of the port type lookup, so names and
 * codes cannot drift apart. A build string passes from the configuration through a length check to
 * its converter, and a missing one ends early with -1 or PORT_TYPE_NONE. No state is kept between
 * calls, so they may come in any order.
 */
#include "config/build_strings.h"

#include <array>
#include <cstdio>

#include "base/text_numbers.h"

namespace {

// Converted build texts hold at most 15 bytes; numbers are read only from texts of up to 10.
constexpr std::size_t kConvertedLimit = 15;
constexpr std::size_t kNumberLimit = 10;

struct SPortTypeName {
    std::string_view name;
    std::int32_t code;
};

constexpr std::array<SPortTypeName, 6> kPortTypes{{
    {"Ethernet1", PORT_TYPE_ETHERNET1},
    {"Ethernet2", PORT_TYPE_ETHERNET2},
    {"Ethernet3", PORT_TYPE_ETHERNET3},
    {"Ethernet4", PORT_TYPE_ETHERNET4},
    {"USB", PORT_TYPE_USB},
    {"DLL_USB", PORT_TYPE_DLL_USB},
}};

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

std::int32_t PortTypeFromName(std::string_view name)
{
    if (name.size() > kConvertedLimit)
        return PORT_TYPE_NONE;
    for (const SPortTypeName& entry : kPortTypes) {
        if (EqualsIgnoringCase(name, entry.name))
            return entry.code;
    }
    return PORT_TYPE_NONE;
}

std::string_view PortTypeName(std::int32_t code)
{
    for (const SPortTypeName& entry : kPortTypes) {
        if (entry.code == code)
            return entry.name;
    }
    return {};
}

std::int32_t GetBuildModelCode(const SBuildConfig& config)
{
    auto text = config.BuildString(IDS_MODEL_CODE);
    if (!text)
        return -1;
    // The cut to 15 bytes comes first, but a text of 11 or more still measures over 10 and is
    // refused, not read as a shortened number.
    std::string_view converted = FirstBytes(*text, kConvertedLimit);
    if (converted.size() > kNumberLimit)
        return -1;
    return AtoiText(converted);
}

std::int32_t GetBuildPortType(const SBuildConfig& config)
{
    auto text = config.BuildString(IDS_PORT_TYPE);
    if (!text)
        return PORT_TYPE_NONE;
    // The whole text is passed on uncut, so an overlong one is refused instead of matching by its
    // beginning.
    return PortTypeFromName(*text);
}

std::int32_t VersionTextToHundredths(std::string_view text)
{
    std::string_view converted = FirstBytes(text, kConvertedLimit);
    if (converted.size() > kNumberLimit)
        return -1;
    return HundredthsFromDouble(AtofText(converted));
}

std::string FormatVersion(std::int32_t hundredths)
{
    // Negative values must leave here, since the remainder below would carry its own minus sign.
    // 205 splits into 2 and 5, and the zero padding makes that "2.05".
    if (hundredths < 0)
        return "---";
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%d.%02d", hundredths / 100, hundredths % 100);
    return buffer.data();
}
