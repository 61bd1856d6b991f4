// The unattended run: the same workflow, choices made for the user, lines on standard error.
#include "ui/console/console_front_end.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ui/console/outcome_json.h"
#include "workflow_fixture.h"

namespace {

using namespace std::chrono_literals;

class CConsoleTest : public CWorkflowTest {
protected:
    // Runs the console front end on an Ethernet1 build started with -i and one scripted port.
    int RunUnattended(const std::vector<std::optional<std::string>>& replies)
    {
        UseBuild("Ethernet1");
        StartedWithAddress(Host(10, 0, 0, 5));
        CFakePort& port = NextPort();
        for (const auto& reply : replies) {
            if (reply)
                port.Reply(*reply);
            else
                port.Fail();
        }
        MakeContext();
        CConsoleFrontEnd frontEnd(*m_pContext, m_err);
        return frontEnd.RunModal(m_start);
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(m_err.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool HasLine(const std::string& line) const
    {
        for (const auto& l : Lines())
            if (l == line)
                return true;
        return false;
    }

    std::ostringstream m_err;
};

TEST_F(CConsoleTest, InstallsTheFirstEntryAndReportsEachStep)
{
    const int result = RunUnattended({kReplyOld, kReplyOld, kReplyOld, kReplyNew});
    EXPECT_EQ(result, KestrelExitCode::SUCCEEDED) << m_err.str();
    EXPECT_TRUE(HasLine("QX70Firm200: status: Sending firmware...")) << m_err.str();
    EXPECT_TRUE(HasLine("QX70Firm200: status: Installing and checking firmware... Don't turn off main power switch "
                        "until finishing installation. If not, Turn off main power switch and turn it on, then try "
                        "installation again."))
        << m_err.str();
    EXPECT_TRUE(HasLine("QX70Firm200: progress: Check 1 of 36, at most 3 min 00 s left")) << m_err.str();
    EXPECT_TRUE(HasLine("QX70Firm200: progress: Check 2 of 36, at most 2 min 55 s left")) << m_err.str();
    EXPECT_EQ(Lines().back(), "QX70Firm200: information: The installation of firmware was successful.");
    EXPECT_EQ(m_err.str().find("question"), std::string::npos);
    EXPECT_TRUE(m_outcome.bConfirmed);
}

struct SRefusal {
    std::optional<std::string> reply;
    const char* line;
};

class CConsoleRefusalTest : public CConsoleTest, public testing::WithParamInterface<SRefusal> {};

TEST_P(CConsoleRefusalTest, RefusedPrinterEndsAsCancelWould)
{
    EXPECT_EQ(RunUnattended({GetParam().reply}), KestrelExitCode::CANCELED);
    EXPECT_EQ(Lines(), std::vector<std::string>{GetParam().line});
    EXPECT_EQ(m_outcome.nExitCode, KestrelExitCode::CANCELED);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CConsoleRefusalTest,
    testing::Values(
        SRefusal{std::nullopt,
                 "QX70Firm200: warning: Cannot find a printer. Fill in IP address again or turn on main power switch."},
        // A model text with a terminal escape reaches the terminal without its control character.
        SRefusal{"MDL:QX-99\x1b[2J;VER:1.00;",
                 "QX70Firm200: warning: This installer doesn't support QX-99?[2J. Download a proper installer for "
                 "your printer."},
        SRefusal{kReplyNew, "QX70Firm200: information: Current version is 2.00. Installation is not necessary."}));

TEST_F(CConsoleTest, SubPowerMessageIsRetriedEveryFiveSeconds)
{
    const int result = RunUnattended({kReplyOld, kReplyNotReady, kReplyNotReady, kReplyOld, kReplyNew});
    EXPECT_EQ(result, KestrelExitCode::SUCCEEDED) << m_err.str();
    EXPECT_EQ(std::count(m_clock.m_sleeps.begin(), m_clock.m_sleeps.end(), 5000ms), 2);
    EXPECT_EQ(m_clock.m_sleeps[0], 5000ms);
    EXPECT_TRUE(HasLine("QX70Firm200: warning: Turn off SUB power switch."));
}

TEST_F(CConsoleTest, SubPowerMessageGivesUpAfterTwoMinutes)
{
    std::vector<std::optional<std::string>> replies{kReplyOld};
    for (int i = 0; i < 40; ++i)
        replies.push_back(kReplyNotReady);
    const int result = RunUnattended(replies);
    EXPECT_EQ(result, KestrelExitCode::CANCELED);
    EXPECT_EQ(m_clock.Elapsed(), 120s);
    const auto lines = Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "QX70Firm200: warning: Turn off SUB power switch."), 25);
    EXPECT_EQ(m_err.str().find("question"), std::string::npos);
    EXPECT_EQ(m_outcome.nExitCode, KestrelExitCode::CANCELED);
}

TEST_F(CConsoleTest, StartFailureEndsWithItsExitCode)
{
    UseBuild("DLL_USB");
    StartedWithAddress(Host(10, 0, 0, 5));
    MakeContext();
    CConsoleFrontEnd frontEnd(*m_pContext, m_err);
    EXPECT_EQ(frontEnd.RunModal(m_start), KestrelExitCode::BAD_PARAMETER);
    EXPECT_EQ(Lines(), std::vector<std::string>{"QX70Firm200: error: Illegal command parameter."});
}

TEST(CConsoleLine, JoinsLinesAndReplacesControlCharacters)
{
    EXPECT_EQ(ConsoleLine("Failed to install firmware.\n\nIf the \"SUM ERROR\"  appears "), "Failed to install "
                                                                                           "firmware. If the \"SUM "
                                                                                           "ERROR\" appears");
    EXPECT_EQ(ConsoleLine("a\x07" "b\x7f" "c\xc2\x9b" "d\xff" "e"), "a?b?c??d?e");
    EXPECT_EQ(ConsoleLine("インストールが完了しました。"), "インストールが完了しました。");
}

TEST(COutcomeJson, OneObjectOnOneLineWithEveryField)
{
    SInstallOutcome outcome;
    outcome.nExitCode = 0;
    outcome.strModel = "QX-70";
    outcome.nVersionFrom = 150;
    outcome.nVersionTo = 200;
    outcome.nBytesSent = 1160000;
    outcome.nMessageId = 180;
    outcome.bConfirmed = true;
    EXPECT_EQ(OutcomeJson(outcome, 201.44),
              "{\"exitCode\":0,\"exitCodeName\":\"SUCCEEDED\",\"model\":\"QX-70\",\"versionFrom\":\"1.50\","
              "\"versionTo\":\"2.00\",\"bytesSent\":1160000,\"seconds\":201.4,\"messageId\":180,\"confirmed\":true}");

    // A refusal before any printer was asked; a model text from the printer is escaped.
    SInstallOutcome refused;
    refused.nExitCode = 3;
    EXPECT_EQ(OutcomeJson(refused, 0.01),
              "{\"exitCode\":3,\"exitCodeName\":\"BAD_PARAMETER\",\"model\":null,\"versionFrom\":null,"
              "\"versionTo\":null,\"bytesSent\":0,\"seconds\":0.0,\"messageId\":null,\"confirmed\":false}");
    refused.strModel = "Q\"X\\7\n\x01\xff";
    EXPECT_NE(OutcomeJson(refused, 0).find("\"model\":\"Q\\\"X\\\\7\\u000a\\u0001\\ufffd\""), std::string::npos);
}

}  // namespace
