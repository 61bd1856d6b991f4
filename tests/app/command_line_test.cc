/*
 * Checks the command line parser and the address text reader against tables of inputs and expected
 * results. A parser row expects either the two parsed strings or a thrown BAD_PARAMETER. An
 * address row expects a number in host byte order, with 0 for refused text, and short texts are
 * also compared with the C library's inet_addr. The loops name the current row in a trace, so a
 * failure can be traced to its input.
 */
#include "app/command_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/exit_code.h"

namespace {

// Rows are filled by position, so the order of the members matters.
struct SCommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<SCommandLine> expected;  // nullopt: BAD_PARAMETER
};

TEST(CommandLineTest, ReadsSwitchesAsTheInstallerDefinesThem)
{
    // The character after the dash or slash selects the switch, and text joined to it is the
    // value: "-install" is switch i with "nstall". A separate value is taken unseen, even "-u". No
    // arguments at all are accepted, but arguments that yield no value are refused.
    const SCommandLineCase cases[] = {
        {"no arguments", {}, SCommandLine{}},
        {"dash lower", {"-i", "10.0.0.5"}, SCommandLine{"10.0.0.5", ""}},
        {"dash upper", {"-I", "10.0.0.5"}, SCommandLine{"10.0.0.5", ""}},
        {"slash lower", {"/i", "10.0.0.5"}, SCommandLine{"10.0.0.5", ""}},
        {"joined value", {"-i10.0.0.5"}, SCommandLine{"10.0.0.5", ""}},
        {"slash upper joined", {"/I10.0.0.5"}, SCommandLine{"10.0.0.5", ""}},
        {"only the second character selects", {"-install"}, SCommandLine{"nstall", ""}},
        {"usb port", {"/u", "USB001"}, SCommandLine{"", "USB001"}},
        {"usb port joined", {"-UUSB001"}, SCommandLine{"", "USB001"}},
        {"extra plain argument ignored", {"-i", "10.0.0.5", "extra"}, SCommandLine{"10.0.0.5", ""}},
        {"unknown switch ignored", {"-x", "-i", "10.0.0.5"}, SCommandLine{"10.0.0.5", ""}},
        {"lone dash ignored", {"-", "-i", "10.0.0.5"}, SCommandLine{"10.0.0.5", ""}},
        {"value looks like a switch", {"-i", "-u"}, SCommandLine{"-u", ""}},
        {"empty value is no repetition", {"-i", "", "-i", "10.0.0.5"}, SCommandLine{"10.0.0.5", ""}},
        {"unattended flag ignored", {"--unattended", "-i", "10.0.0.5"}, SCommandLine{"10.0.0.5", ""}},
        {"unknown switch only", {"-x", "10.0.0.5"}, std::nullopt},
        {"single plain argument", {"plain"}, std::nullopt},
        {"both switches", {"-i", "10.0.0.5", "-u", "USB001"}, std::nullopt},
        {"switch twice", {"-i", "10.0.0.5", "-i", "10.0.0.6"}, std::nullopt},
        {"switch twice joined", {"-i1.2.3.4", "/I5.6.7.8"}, std::nullopt},
        {"switch at the end", {"-i"}, std::nullopt},
        {"only an empty value", {"-i", ""}, std::nullopt},
        {"usb switch at the end after address", {"-i", "10.0.0.5", "-u"}, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.expected) {
            SCommandLine result = ParseCommandLine(test.arguments);
            EXPECT_EQ(result.strAddress, test.expected->strAddress);
            EXPECT_EQ(result.strUsbPort, test.expected->strUsbPort);
        } else {
            try {
                ParseCommandLine(test.arguments);
                // Reached only when nothing was thrown; without it a parser that accepted bad
                // input would pass the row.
                ADD_FAILURE() << "accepted";
            } catch (KestrelExitCode::EXITCODE code) {
                // The exit code itself is thrown, so it is caught by value; an exception of
                // another type is not caught here and fails the test.
                EXPECT_EQ(code, KestrelExitCode::BAD_PARAMETER);
            }
        }
    }
}

TEST(AddressTextToHostTest, FollowsTheDottedAddressRules)
{
    // The last part fills the bytes that are left, so "10.5" is 10 * 2^24 + 5, or 0x0A000005, and
    // "10.0.65536" fails because 65536 needs more than 16 bits. A leading 0 means octal: "010" is
    // 8.
    const struct {
        const char* text;
        std::uint32_t expected;
    } cases[] = {
        {"10.0.0.5", 0x0A000005},
        {"192.168.0.10", 0xC0A8000A},
        {"10.5", 0x0A000005},         // a.b: b fills 24 bits
        {"10.1.5", 0x0A010005},       // a.b.c: c fills 16 bits
        {"167772165", 0x0A000005},    // one part: all 32 bits
        {"0x0A.0.0.05", 0x0A000005},  // hexadecimal and octal parts
        {"012.0.0.5", 0x0A000005},    // 012 octal is 10
        {"0XA.0.0.5", 0x0A000005},
        {"10.0.0.5 x", 0x0A000005},  // stops at white space
        {"10.0.0.5 trailing", 0},    // 17 characters: does not fit the buffer
        {"255.255.255.255", 0},      // the error value itself
        {"0.0.0.0", 0},
        {"", 0},
        {"-u", 0},
        {"1.2.3.4.5", 0},
        {"256.0.0.1", 0},
        {"10.0.0.256", 0},
        {"10.0.65536", 0},
        {"08.0.0.1", 0},  // 8 is no octal digit
        {"0x", 0},
        {"1.2.3.", 0},
        {".1.2.3", 0},
        {"1..2", 0},
        {"4294967296", 0},
        {"10.0.0.5x", 0},
        {"010.000.000.0005", 0},          // 16 characters: does not fit the buffer
        {"010.000.000.005", 0x08000005},  // 15 characters, octal parts
        {"001.002.003.004", 0x01020304},  // 15 characters fit
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(AddressTextToHost(test.text), test.expected);
        // Whatever fits the buffer reads as the C library's inet_addr reads it.
        std::string text(test.text);
        // Longer texts are left out because the length limit is a rule of AddressTextToHost, not
        // of inet_addr.
        if (text.size() <= 15) {
            in_addr_t reference = inet_addr(text.c_str());
            // inet_addr answers in network byte order and reports failure as INADDR_NONE, the same
            // bits as 255.255.255.255. Mapping that to 0 before the comparison explains why the
            // broadcast address counts as refused.
            std::uint32_t host = reference == INADDR_NONE ? 0 : ntohl(reference);
            EXPECT_EQ(AddressTextToHost(text), host);
        }
    }
}

}  // namespace
