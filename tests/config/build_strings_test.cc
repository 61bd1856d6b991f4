/*
 * Checks the values built into this installer and the functions that turn its text settings into
 * numbers: model code, port type and version. The conversion tests are tables of input and
 * expected result; ConfigWith puts a chosen text, or none, into a copy of the build's
 * configuration. Results such as -1, 0 and INT32_MIN also stand for input that cannot be used, so
 * the tables fix which one each kind of bad text gives.
 */
#include "config/build_strings.h"

#include <gtest/gtest.h>

#include "config/build_config.h"
#include "base/text_numbers.h"

namespace {

SBuildConfig ConfigWith(std::optional<std::string> modelCode, std::optional<std::string> portType)
{
    SBuildConfig config = BuildConfig();
    // The array starts at IDS_INSTALLER_FILE, so a string's place is its number minus that one.
    // nullopt means a missing string, which differs from an empty one.
    config.buildStrings[IDS_MODEL_CODE - IDS_INSTALLER_FILE] = std::move(modelCode);
    config.buildStrings[IDS_PORT_TYPE - IDS_INSTALLER_FILE] = std::move(portType);
    return config;
}

TEST(BuildStringsTest, ThisBuildsValues)
{
    EXPECT_EQ(GetBuildModelCode(), 53920);
    EXPECT_EQ(GetBuildPortType(), PORT_TYPE_DLL_USB);
    EXPECT_EQ(BuildConfig().BuildString(IDS_FIRMWARE_VERSION), "2.00");
    EXPECT_EQ(BuildConfig().BuildString(IDS_SERIES_NAME), "Nimbleset Series");
    EXPECT_EQ(BuildConfig().BuildString(IDS_MODEL_NAMES), "QX-70");
    EXPECT_EQ(BuildConfig().BuildString(IDS_INSTALLER_FILE), "QX70Firm200.exe");
    EXPECT_EQ(BuildConfig().firstOpenCode.size(), 500u);
    EXPECT_EQ(BuildConfig().secondOpenCode.size(), 500u);
    EXPECT_EQ(BuildConfig().scramblerKey.size(), 500u);
    EXPECT_EQ(BuildConfig().snmpReadCommunity, "orchid");
}

// Leading blanks and a sign are accepted and reading stops at the first other character, so "
// +42x" gives 42. The ten digits of 9999999999 are held at the 32-bit maximum, while the eleven of
// 12345678901 give -1, as a missing string does.
TEST(BuildStringsTest, ModelCodeReadsLikeAtoi)
{
    const struct {
        std::optional<std::string> text;
        std::int32_t expected;
    } cases[] = {
        {"53920", 53920},
        {"  +42x", 42},
        {"-7", -7},
        {"abc", 0},
        {"", 0},
        {"1234567890", 1234567890},
        {"12345678901", -1},
        {"9999999999", 2147483647},
        {std::nullopt, -1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text.value_or("<missing>"));
        EXPECT_EQ(GetBuildModelCode(ConfigWith(test.text, "USB")), test.expected);
    }
}

// Only case is ignored. Quotes or a leading blank make the name unknown, which gives 0, the same
// as a missing string.
TEST(BuildStringsTest, PortTypeByNameWithoutCase)
{
    const struct {
        std::optional<std::string> text;
        std::int32_t expected;
    } cases[] = {
        {"Ethernet1", 0x11}, {"ETHERNET2", 0x12}, {"ethernet3", 0x13}, {"Ethernet4", 0x14},
        {"usb", 0x21},       {"dll_usb", 0x41},   {"Dll_Usb", 0x41},   {"DLL_USB", 0x41},
        {"Ethernet5", 0},    {"\"DLL_USB\"", 0},  {" USB", 0},         {"", 0},
        {std::nullopt, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text.value_or("<missing>"));
        EXPECT_EQ(GetBuildPortType(ConfigWith("53920", test.text)), test.expected);
    }
    EXPECT_EQ(PortTypeName(0x41), "DLL_USB");
    EXPECT_EQ(PortTypeName(0x15), "");
}

// The leading number is taken times 100, so "1.2.3" reads as 1.2 and gives 120. "1.15" must give
// 115 although 1.15 * 100 falls just below that in binary floating point. Hexadecimal and
// exponents count too: "0x10" is 16, hence 1600.
TEST(VersionTest, TextToHundredths)
{
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"2.00", 200},
        {"2", 200},
        {"0.99", 99},
        {"1.5", 150},
        {"1.15", 115},
        {"1.2.3", 120},
        {"  3.07xyz", 307},
        {"-1.5", -150},
        {"-0.004", 0},
        {"abc", 0},
        {"", 0},
        {"10.0000000", 1000},
        {"12345678901", -1},
        {"0x10", 1600},
        {"1e3", 100000},
        {"1e99", INT32_MIN},
        {"nan", INT32_MIN},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(VersionTextToHundredths(test.text), test.expected);
    }
}

// Negative values, which include the failure results -1 and INT32_MIN, show as dashes. Otherwise
// the last two digits are padded: 1005 is 10 and 5, written "10.05".
TEST(VersionTest, Format)
{
    const struct {
        std::int32_t hundredths;
        const char* expected;
    } cases[] = {
        {-1, "---"}, {INT32_MIN, "---"}, {0, "0.00"}, {7, "0.07"}, {99, "0.99"}, {200, "2.00"}, {1005, "10.05"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.hundredths);
        EXPECT_EQ(FormatVersion(test.hundredths), test.expected);
    }
}

}  // namespace
