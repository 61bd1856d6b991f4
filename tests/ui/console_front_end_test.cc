// The unattended run: the same workflow, choices made for the user, lines on standard error.
#include "ui/console/console_front_end.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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
        // The order matters: the build, the start address and the port's replies are set up before
        // the context is made and the front end runs on it.
        UseBuild("Ethernet1");
        StartedWithAddress(Host(10, 0, 0, 5));
        CFakePort& port = NextPort();
        // The replies are used up in order, one for each time the printer is asked; an empty entry
        // makes the port fail at that point.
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
        // Split afresh from everything written so far. The line break at the end of the output
        // adds no empty last line.
        std::vector<std::string> lines;
        std::istringstream in(m_err.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool HasLine(const std::string& line) const
    {
        // The whole line must be equal, so a message with extra text before or after it does not
        // count.
        for (const auto& l : Lines())
            if (l == line)
                return true;
        return false;
    }

    std::ostringstream m_err;
};

TEST_F(CConsoleTest, InstallsTheFirstEntryAndReportsEachStep)
{
    // The first reply identifies the printer and the second lets the sending start. The third
    // still shows the old version at check 1, and the fourth shows the new one at check 2.
    const int result = RunUnattended({kReplyOld, kReplyOld, kReplyOld, kReplyNew});
    EXPECT_EQ(result, KestrelExitCode::SUCCEEDED) << m_err.str();
    EXPECT_TRUE(HasLine("QX70Firm200: status: Sending firmware...")) << m_err.str();
    EXPECT_TRUE(
        HasLine("QX70Firm200: status: Installing and checking firmware... Don't turn off main power switch "
                "until finishing installation. If not, Turn off main power switch and turn it on, then try "
                "installation again."))
        << m_err.str();
    // 36 checks 5 seconds apart make 180 seconds, hence 3 min 00 s at the first check and 2 min 55
    // s at the second.
    EXPECT_TRUE(HasLine("QX70Firm200: progress: Check 1 of 36, at most 3 min 00 s left")) << m_err.str();
    EXPECT_TRUE(HasLine("QX70Firm200: progress: Check 2 of 36, at most 2 min 55 s left")) << m_err.str();
    EXPECT_EQ(Lines().back(), "QX70Firm200: information: The installation of firmware was successful.");
    // An unattended run has no one to answer, so no line may be a question.
    EXPECT_EQ(m_err.str().find("question"), std::string::npos);
    EXPECT_TRUE(m_outcome.bConfirmed);
}

// One reply of the printer and the single line it must lead to; no reply stands for a port that
// fails.
struct SRefusal {
    std::optional<std::string> reply;
    const char* line;
};

class CConsoleRefusalTest : public CConsoleTest, public testing::WithParamInterface<SRefusal> {};

TEST_P(CConsoleRefusalTest, RefusedPrinterEndsAsCancelWould)
{
    EXPECT_EQ(RunUnattended({GetParam().reply}), KestrelExitCode::CANCELED);
    // Comparing the complete list also proves that nothing else was printed, such as a status line
    // of an installation that went on.
    EXPECT_EQ(Lines(), std::vector<std::string>{GetParam().line});
    EXPECT_EQ(m_outcome.nExitCode, KestrelExitCode::CANCELED);
}

// The cases are a printer that does not answer, one of another model, and one that already has the
// build's version. In the second only the escape byte becomes a question mark, and the harmless
// rest, [2J, stays readable.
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
    // Two replies that are not ready cost exactly two waits. The new version shows at the first
    // check after sending, so no wait between checks adds to the count.
    EXPECT_EQ(std::count(m_clock.m_sleeps.begin(), m_clock.m_sleeps.end(), 5000ms), 2);
    EXPECT_EQ(m_clock.m_sleeps[0], 5000ms);
    EXPECT_TRUE(HasLine("QX70Firm200: warning: Turn off SUB power switch."));
}

TEST_F(CConsoleTest, SubPowerMessageGivesUpAfterTwoMinutes)
{
    std::vector<std::optional<std::string>> replies{kReplyOld};
    // More replies than the run can use, so it is the time limit that ends it and not the end of
    // the script.
    for (int i = 0; i < 40; ++i)
        replies.push_back(kReplyNotReady);
    const int result = RunUnattended(replies);
    EXPECT_EQ(result, KestrelExitCode::CANCELED);
    EXPECT_EQ(m_clock.Elapsed(), 120s);
    const auto lines = Lines();
    // The message comes at 0, 5, 10 and so on up to 120 seconds: 24 waits, but 25 messages.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "QX70Firm200: warning: Turn off SUB power switch."), 25);
    EXPECT_EQ(m_err.str().find("question"), std::string::npos);
    EXPECT_EQ(m_outcome.nExitCode, KestrelExitCode::CANCELED);
}

// Started without -i or -u and nothing in the RIP list: the first entry is the empty address
// control (network) or "Automatic Detection" finding nothing (USB); the run ends as Cancel would,
// with the message the window would show.
TEST_F(CConsoleTest, NothingToInstallOntoEndsAsCancelWithTheDialogsMessage)
{
    const struct {
        const char* build;
        const char* line;
    } cases[] = {
        {"Ethernet1",
         "QX70Firm200: warning: Cannot find a printer. Fill in IP address again or turn on main power switch."},
        {"DLL_USB",
         "QX70Firm200: warning: Cannot find a printer. Connect USB cable with PC and printer or turn on main power "
         "switch."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        // Both builds write to the same stream, and the full comparison below would otherwise see
        // the first build's line again.
        m_err.str("");
        UseBuild(c.build);
        MakeContext();
        CUpdater updater;  // a fresh one for each build: the image attaches once per updater
        const SKestrelContext& base = *m_pContext;
        // The same services as the fixture's context, with only the updater exchanged.
        const SKestrelContext context{
            base.strings,       base.clock,          updater,       base.resources, base.createNetworkPort,
            base.createUSBPort, base.readDeviceList, base.counters, base.pOutcome};
        CConsoleFrontEnd frontEnd(context, m_err);
        EXPECT_EQ(frontEnd.RunModal(m_start), KestrelExitCode::CANCELED);
        EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
        EXPECT_TRUE(m_networkRequests.empty() || m_networkRequests.back().second == 0);
    }
}

TEST_F(CConsoleTest, StartFailureEndsWithItsExitCode)
{
    UseBuild("DLL_USB");
    // A network address does not fit a USB build, so the run ends at the start check, before a
    // printer is asked.
    StartedWithAddress(Host(10, 0, 0, 5));
    MakeContext();
    CConsoleFrontEnd frontEnd(*m_pContext, m_err);
    EXPECT_EQ(frontEnd.RunModal(m_start), KestrelExitCode::BAD_PARAMETER);
    EXPECT_EQ(Lines(), std::vector<std::string>{"QX70Firm200: error: Illegal command parameter."});
}

TEST(CConsoleLine, JoinsLinesAndReplacesControlCharacters)
{
    // Line breaks and repeated blanks shrink to one blank each, and the blank at the end is
    // dropped.
    EXPECT_EQ(ConsoleLine("Failed to install firmware.\n\nIf the \"SUM ERROR\"  appears "),
              "Failed to install "
              "firmware. If the \"SUM "
              "ERROR\" appears");
    // Each bad byte gives one question mark: the bell and the delete character one each, the
    // two-byte control character U+009B two, and the stray 0xff one. The literal is cut into
    // pieces because a hex escape would swallow a following letter such as b.
    EXPECT_EQ(ConsoleLine("a\x07"
                          "b\x7f"
                          "c\xc2\x9b"
                          "d\xff"
                          "e"),
              "a?b?c??d?e");
    // Characters of several bytes stay whole, although some of their bytes, such as 0x83, would be
    // in the control range if taken singly.
    EXPECT_EQ(ConsoleLine("インストールが完了しました。"), "インストールが完了しました。");
}

TEST(CConsoleLine, AUsbPrinterIsNamedByItsQueueOrDeviceNodeAndSerial)
{
    // The fields are queue, device node and serial number. An empty one is left out together with
    // its label, and a line break in the serial number becomes a blank, so the name stays on one
    // line.
    EXPECT_EQ(UsbPrinterName({"Vantor_QX-70", "", "QX70SIM0001"}),
              "on USB, print queue Vantor_QX-70, serial QX70SIM0001");
    EXPECT_EQ(UsbPrinterName({"", "/dev/usb/lp0", "S\n1"}), "on USB at /dev/usb/lp0, serial S 1");
    EXPECT_EQ(UsbPrinterName({"Hall_Plotter", "", ""}), "on USB, print queue Hall_Plotter");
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
    // Versions are held in hundredths, so 150 is written as 1.50, and the seconds are rounded to
    // one decimal, 201.44 to 201.4.
    EXPECT_EQ(OutcomeJson(outcome, 201.44),
              "{\"exitCode\":0,\"exitCodeName\":\"SUCCEEDED\",\"model\":\"QX-70\",\"versionFrom\":\"1.50\","
              "\"versionTo\":\"2.00\",\"bytesSent\":1160000,\"seconds\":201.4,\"messageId\":180,\"confirmed\":true,"
              "\"printer\":null}");

    // A refusal before any printer was asked; a model text from the printer is escaped.
    SInstallOutcome refused;
    // Only the exit code is set. The model, versions, message and printer that were never filled
    // in must come out as null, not as empty text or 0, while the byte count stays 0.
    refused.nExitCode = 3;
    EXPECT_EQ(OutcomeJson(refused, 0.01),
              "{\"exitCode\":3,\"exitCodeName\":\"BAD_PARAMETER\",\"model\":null,\"versionFrom\":null,"
              "\"versionTo\":null,\"bytesSent\":0,\"seconds\":0.0,\"messageId\":null,\"confirmed\":false,"
              "\"printer\":null}");
    // The printer an unattended run took: the RIP list's nickname and address.
    SInstallOutcome taken = outcome;
    taken.bPrinterChosen = true;
    taken.strPrinterNickName = "Hall \"2\"";
    taken.strPrinterAddress = "192.168.0.10";
    // The pattern runs to both closing braces, so it also proves that the printer is the last
    // field and that its unset parts are null.
    EXPECT_NE(OutcomeJson(taken, 1).find(",\"printer\":{\"nickName\":\"Hall \\\"2\\\"\",\"address\":\"192.168.0.10\","
                                         "\"usbPort\":null,\"queue\":null,\"device\":null,\"serial\":null}}"),
              std::string::npos)
        << OutcomeJson(taken, 1);
    refused.strModel = "Q\"X\\7\n\x01\xff";
    EXPECT_NE(OutcomeJson(refused, 0).find("\"model\":\"Q\\\"X\\\\7\\u000a\\u0001\\ufffd\""), std::string::npos);
}

// A window run leaves the user's locale set (Qt sets it from the environment); under a decimal
// comma the outcome must still be JSON. de_DE.UTF-8 is made for the test with localedef into a
// folder of its own (LOCPATH), since a build machine often has only C.UTF-8.
class CCommaLocaleTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test processes that run at the same time out of each other's
        // folder.
        m_dir = std::filesystem::temp_directory_path() / ("qx70-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (m_dir / "de_DE.UTF-8").string() + "' 2>/dev/null";
        // localedef can end with a failure status for mere warnings and still write the locale, so
        // the test is skipped only if the result is missing as well.
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(m_dir / "de_DE.UTF-8"))
            GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 here (Debian package locales)";
        const char* old = std::getenv("LOCPATH");
        // Copied, because the setenv below may invalidate the pointer. The optional tells a
        // variable that was not set from one that was set but empty.
        m_oldLocpath = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        // Must come before setlocale, which looks in this folder when it loads the locale.
        setenv("LOCPATH", m_dir.c_str(), 1);
        // A call with null only asks for the current locale. The text is copied because the next
        // setlocale may overwrite it.
        m_oldLocale = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
            GTEST_SKIP() << "de_DE.UTF-8 cannot be set";
    }
    void TearDown() override
    {
        // The locale belongs to the whole process, so it is put back for the tests that follow.
        // TearDown also runs when SetUp has skipped the test.
        std::setlocale(LC_ALL, m_oldLocale.c_str());
        if (m_oldLocpath)
            setenv("LOCPATH", m_oldLocpath->c_str(), 1);
        else
            unsetenv("LOCPATH");
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path m_dir;
    std::string m_oldLocale;
    std::optional<std::string> m_oldLocpath;
};

TEST_F(CCommaLocaleTest, SecondsKeepTheirDecimalPoint)
{
    char printed[16];
    // Without this proof the checks below would pass just as well under a locale with a decimal
    // point and show nothing.
    std::snprintf(printed, sizeof printed, "%.1f", 3.0);
    ASSERT_STREQ(printed, "3,0");  // the locale is in force: printf writes a comma
    SInstallOutcome outcome;
    outcome.nExitCode = 0;
    const std::string json = OutcomeJson(outcome, 3.04);
    EXPECT_NE(json.find("\"seconds\":3.0,"), std::string::npos) << json;
    EXPECT_NE(OutcomeJson(outcome, 201.44).find("\"seconds\":201.4,"), std::string::npos);
    // Rounding carries into the whole part: 0.96 becomes 1.0, not 0.10 or 0.9.
    EXPECT_NE(OutcomeJson(outcome, 0.96).find("\"seconds\":1.0,"), std::string::npos);
    EXPECT_EQ(json.find(','), json.find(",\"exitCodeName\""));  // no comma inside a number
}

}  // namespace
