// Settings values that cannot be used, and a settings file named on purpose that is not there:
// each is named on standard error with what is used instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/settings_linux.h"
#include "ports/port_settings.h"

namespace {

std::vector<std::string> Reports(const CMemorySettings& settings)
{
    std::vector<std::string> lines;
    ReportUnusableSettings(settings, [&lines](const std::string& line) { lines.push_back(line); });
    return lines;
}

TEST(SettingsValues, NumbersOutOfRangeOrNotNumbersAreNamedWithTheValueUsed)
{
    struct SCase {
        const char* key;
        const char* value;
        const char* report;  // empty: nothing to say
    };
    const SCase cases[] = {
        {"SnmpAgentPort", "1161", ""},
        {"SnmpAgentPort", "70000", "SnmpAgentPort=70000 is not a whole number from 1 to 65535; 161 is used"},
        {"SnmpAgentPort", "0", "SnmpAgentPort=0 is not a whole number from 1 to 65535; 161 is used"},
        {"SnmpAgentPort", "abc", "SnmpAgentPort=abc is not a whole number from 1 to 65535; 161 is used"},
        // atoi reads the digits in front, and the reader uses them: the report says so.
        {"SnmpAgentPort", "162x", "SnmpAgentPort=162x is not a whole number from 1 to 65535; 162 is used"},
        {"NetworkIoTimeoutSeconds", "5", ""},
        {"NetworkIoTimeoutSeconds", "-3",
         "NetworkIoTimeoutSeconds=-3 is not a whole number of seconds above 0; 60 is used"},
        {"NetworkIoTimeoutSeconds", "",
         "NetworkIoTimeoutSeconds= is not a whole number of seconds above 0; 60 is used"},
        {"UsbWriteTimeoutSeconds", "30", ""},
        {"UsbWriteTimeoutSeconds", "0",
         "UsbWriteTimeoutSeconds=0 is not a whole number of seconds above 0; 10 is used"},
    };
    for (const SCase& c : cases) {
        CMemorySettings settings;
        settings.Set(c.key, c.value);
        const std::vector<std::string> lines = Reports(settings);
        if (*c.report == '\0') {
            EXPECT_TRUE(lines.empty()) << c.key << "=" << c.value;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.key << "=" << c.value;
            EXPECT_EQ(lines[0], c.report);
        }
    }
    EXPECT_TRUE(Reports(CMemorySettings()).empty());
}

TEST(SettingsValues, AMissingFileNamedByQx70SettingsIsNamed)
{
    const std::string path = "/nonexistent-qx70-settings/qx70-installer.conf";
    std::vector<std::string> lines;
    auto collect = [&lines](const std::string& line) { lines.push_back(line); };
    ::unsetenv("QX70_SETTINGS");
    CFileSettings usual(path, collect);  // the user's own file, not made yet: nothing to say
    EXPECT_TRUE(lines.empty());
    ::setenv("QX70_SETTINGS", path.c_str(), 1);
    CFileSettings named(path, collect);
    ::unsetenv("QX70_SETTINGS");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "settings file " + path + " (QX70_SETTINGS) does not exist; the defaults are used");
}

}  // namespace
