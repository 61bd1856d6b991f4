// The installer's own options are taken out before the command-line rules see the arguments.
#include "app/program_options.h"

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "config/exit_code.h"

namespace {

TEST(ProgramOptions, AreTakenOutAndLeaveTheCommandLine)
{
    using Args = std::vector<std::string>;
    const struct {
        Args arguments;
        bool unattended, json, help;
        Args commandLine;
    } cases[] = {
        {{"--unattended"}, true, false, false, {}},
        {{"--json", "--unattended"}, true, true, false, {}},
        {{"--unattended", "-i", "10.0.0.5", "--json"}, true, true, false, {"-i", "10.0.0.5"}},
        {{"-i10.0.0.5", "--help"}, false, false, true, {"-i10.0.0.5"}},
        // The value of a bare switch stays a value, whatever it looks like.
        {{"-i", "--json"}, false, false, false, {"-i", "--json"}},
        {{"/U", "--unattended"}, false, false, false, {"/U", "--unattended"}},
        // Other arguments are the command line's to judge.
        {{"--unattended", "--verbose"}, true, false, false, {"--verbose"}},
        {{"-i"}, false, false, false, {"-i"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const SProgramOptions options = ReadProgramOptions(c.arguments);
        EXPECT_EQ(options.bUnattended, c.unattended);
        EXPECT_EQ(options.bJson, c.json);
        EXPECT_EQ(options.bHelp, c.help);
        EXPECT_EQ(options.commandLine, c.commandLine);
    }
}

TEST(ProgramOptions, AnUnattendedRunWithoutAddressIsAnOrdinaryStart)
{
    // The rule that one of -i and -u must carry a value applies to an argument the user gave,
    // not to the installer's own options.
    const SCommandLine line = ParseCommandLine(ReadProgramOptions({"--unattended", "--json"}).commandLine);
    EXPECT_TRUE(line.strAddress.empty());
    EXPECT_TRUE(line.strUsbPort.empty());
    EXPECT_THROW(ParseCommandLine(ReadProgramOptions({"--unattended", "--verbose"}).commandLine),
                 KestrelExitCode::EXITCODE);
}

}  // namespace
