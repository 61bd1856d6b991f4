// Install: the last status check, the status dialog's send and watch, and the outcome.
#include <gtest/gtest.h>

#include "ui/install_progress.h"
#include "ui/send_status_dlg.h"
#include "workflow_fixture.h"

namespace {

using namespace std::chrono_literals;
using KestrelExitCode::CANCELED;
using KestrelExitCode::INSTALL_FAILED;
using KestrelExitCode::SUCCEEDED;

// Every case starts from a dialog already on its install step. The reply list given to
// OpenOnInstallStep starts with the status check, because identification has had its own reply by
// then. OnOK returns when the press has been dealt with, so the expectations after it read a
// settled state.
class CInstallTest : public CWorkflowTest {
protected:
    // Copies the bytes, so the comparison after the run does not depend on the updater still
    // holding the image. It dereferences m_pImage, so it may be called only once the dialog has
    // attached the image.
    std::vector<std::uint8_t> ImageBytes() const
    {
        const CPufImage& image = *m_updater.m_pImage;
        return {image.m_pData, image.m_pData + image.m_nLength};
    }
};

TEST_F(CInstallTest, SuccessfulRunSendsTheImageAndWatchesUntilTheNewVersion)
{
    // Three replies for the four GetDeviceId calls expected below: the status check takes the
    // first, the first poll sees the old version again and the second poll sees the new one.
    auto log = OpenOnInstallStep({kReplyOld, kReplyOld, kReplyNew});
    const auto image = ImageBytes();
    // Read after identification, so the difference at the end covers the install press alone.
    const auto before = m_clock.Elapsed();
    m_pDlg->OnOK();

    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_SUCCEEDED});
    EXPECT_EQ(m_box.m_shown[0].icon, EMessageIcon::Information);
    EXPECT_EQ(m_view.m_nResult, SUCCEEDED);

    const CFakeStatusView& status = m_view.m_status;
    EXPECT_EQ(status.m_strTitle, "Vantor Firmware Installer");
    ASSERT_EQ(status.m_statusTexts.size(), 2u);
    EXPECT_EQ(status.m_statusTexts[0], "Sending firmware...");
    // rfind with position 0 can match only at the start of the text, so the result 0 means "begins
    // with"; the rest of the message is left open.
    EXPECT_EQ(status.m_statusTexts[1].rfind("Installing and checking firmware...\nDon't turn off", 0), 0u);
    // The same timer id is started twice: once at 50 ms for the tick that sends, then at 250 ms
    // for the ticks that watch.
    EXPECT_EQ(status.m_timerStarts, (std::vector<std::pair<int, std::chrono::milliseconds>>{{1, 50ms}, {1, 250ms}}));
    EXPECT_EQ(status.m_nTimerId, 0);  // killed when the window went

    // Identify, check, boot, the whole image in one call of the port's default chunk, then two polls.
    EXPECT_EQ(log->Calls(), (std::vector<std::string>{"GetDeviceId", "GetDeviceId", "SendBootCommand",
                                                      "SendData(" + std::to_string(image.size()) + ", 0)",
                                                      "GetDeviceId", "GetDeviceId", "Close"}))
        << log->Dump();
    ASSERT_EQ(log->SentData().size(), 1u);
    EXPECT_EQ(log->SentData()[0], image);

    // 50 ms to the first tick, 4 s after the boot command, then a poll every 20 ticks of 250 ms.
    EXPECT_EQ(m_clock.Elapsed() - before, 50ms + 4000ms + 2 * 20 * 250ms);
    // The 41 frames are one to begin with and one for each watching tick, two polls of 20 ticks
    // making 40.
    EXPECT_EQ(status.m_frames.front(), 0);
    EXPECT_EQ(status.m_frames.size(), 1u + 40u);
    EXPECT_EQ(status.m_frames[4], 0);  // four frames, round and round
    EXPECT_EQ(status.m_nBusy, 0);

    EXPECT_TRUE(m_outcome.bConfirmed);
    EXPECT_EQ(m_outcome.nBytesSent, image.size());
    EXPECT_EQ(m_outcome.strModel, "QX-70");
    // Versions are kept as whole hundredths: 150 stands for 1.50 and 200 for 2.00.
    EXPECT_EQ(m_outcome.nVersionFrom, 150);
    EXPECT_EQ(m_outcome.nVersionTo, 200);
    EXPECT_EQ(m_outcome.nMessageId, IDS_SUCCEEDED);
}

TEST_F(CInstallTest, SubPowerMessageKeepsTheInstallStepUntilInstallIsPressedAgain)
{
    // The script runs on across both presses, since the port is kept. The first press uses up the
    // not-ready reply; the second starts again with a status check, which takes the old version,
    // and its only poll gets the new one.
    auto log = OpenOnInstallStep({kReplyNotReady, kReplyOld, kReplyNew});
    m_pDlg->OnOK();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_TURN_OFF_SUB_POWER});
    EXPECT_EQ(m_box.m_shown[0].icon, EMessageIcon::Exclamation);
    // An empty result means the dialog has not ended, so the user can switch off the sub power and
    // press Install again.
    EXPECT_FALSE(m_view.m_nResult);
    EXPECT_EQ(m_view.m_nStatusRuns, 0);
    EXPECT_EQ(log->Count("SendBootCommand"), 0);

    m_pDlg->OnOK();
    EXPECT_EQ(m_view.m_nStatusRuns, 1);
    EXPECT_EQ(m_view.m_nResult, SUCCEEDED);
}

TEST_F(CInstallTest, PrinterAlreadyInIplModeGetsTheIplText)
{
    // The text follows from what the status check read before the send. The single poll already
    // reports the new version, so it cannot be the source of the IPL wording.
    OpenOnInstallStep({kReplyIpl, kReplyNew});
    m_pDlg->OnOK();
    ASSERT_EQ(m_view.m_status.m_statusTexts.size(), 2u);
    EXPECT_EQ(m_view.m_status.m_statusTexts[1].rfind("Installing and checking firmware...\nIf the \"COMPLETED\"", 0),
              0u);
    EXPECT_EQ(m_view.m_nResult, SUCCEEDED);
}

// Identification has already succeeded here, so a silent printer is reported as a failed send and
// not as a printer that was not found. The status dialog is not run at all.
TEST_F(CInstallTest, FailedStatusCheckEndsWithoutSending)
{
    auto log = OpenOnInstallStep({});  // no reply to the check
    m_pDlg->OnOK();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_SEND_FAILED});
    EXPECT_EQ(m_view.m_nResult, INSTALL_FAILED);
    EXPECT_EQ(m_view.m_nStatusRuns, 0);
    EXPECT_EQ(log->Count("SendBootCommand"), 0);
}

TEST_F(CInstallTest, BootFailureIsASendFailure)
{
    auto log = OpenOnInstallStep({kReplyOld});
    // The port can be changed only after OpenOnInstallStep, when the updater holds it. The cast is
    // unchecked and relies on the fixture having supplied a CFakePort.
    static_cast<CFakePort*>(m_updater.m_pPort.get())->m_bBootResult = false;
    m_pDlg->OnOK();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_SEND_FAILED});
    EXPECT_EQ(m_view.m_nResult, INSTALL_FAILED);
    // A refused boot command must stop the run before the image goes out, because the printer is
    // not in the state that receives it.
    EXPECT_EQ(log->SentData().size(), 0u);
    EXPECT_EQ(m_view.m_status.m_timerStarts.size(), 1u);  // no watching timer
}

TEST_F(CInstallTest, SendFailureIsASendFailure)
{
    auto log = OpenOnInstallStep({kReplyOld});
    static_cast<CFakePort*>(m_updater.m_pPort.get())->m_nFailAfterBytes = 10000;
    m_pDlg->OnOK();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_SEND_FAILED});
    EXPECT_EQ(m_view.m_nResult, INSTALL_FAILED);
    EXPECT_FALSE(m_outcome.bConfirmed);
    // The count may stop short of the point of failure but must not claim bytes beyond it.
    EXPECT_LE(m_outcome.nBytesSent, 10000u);
}

TEST_F(CInstallTest, PlatformFailureDuringTheSendIsASendFailure)
{
    auto log = OpenOnInstallStep({kReplyOld});
    // The exception has to be caught below OnOK and turned into the ordinary send failure; if it
    // escaped, gtest would fail the case.
    static_cast<CFakePort*>(m_updater.m_pPort.get())->m_bThrowOnSend = true;
    m_pDlg->OnOK();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_SEND_FAILED});
    EXPECT_EQ(m_view.m_nResult, INSTALL_FAILED);
    EXPECT_FALSE(m_outcome.bConfirmed);
}

TEST_F(CInstallTest, WatchingTimerThatCannotStartIsAnInstallFailure)
{
    auto log = OpenOnInstallStep({kReplyOld});
    // The second timer start is the watching one. By then the image is out, so the message speaks
    // of a failed installation and not of a failed send.
    m_view.m_status.m_nFailTimerFrom = 2;
    m_pDlg->OnOK();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_INSTALL_FAILED});
    EXPECT_EQ(m_view.m_nResult, INSTALL_FAILED);
    EXPECT_EQ(log->SentData().size(), 1u);
}

TEST_F(CInstallTest, FirstTimerThatCannotStartEndsWithoutSending)
{
    // Without its first tick the status dialog would wait forever; it ends as a timer failure.
    auto log = OpenOnInstallStep({kReplyOld});
    m_view.m_status.m_bFailTimers = true;
    m_pDlg->OnOK();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_INSTALL_FAILED});
    EXPECT_EQ(m_view.m_nResult, INSTALL_FAILED);
    EXPECT_EQ(log->Count("SendBootCommand"), 0);
}

struct SPollCase {
    const char* name;
    std::vector<std::optional<std::string>> polls;  // nullopt: no reply
    const char* portType;
    std::uint32_t message;
    int exitCode;
    // Gives the expected call count and the expected time. With 36 polls there are 2 + 36 = 38
    // GetDeviceId calls, and the run takes 50 ms + 4 s + 36 * 5 s = 184.05 s on the test clock.
    int pollsMade;
};

class CPollTest : public CWorkflowTest, public testing::WithParamInterface<SPollCase> {};

// Goes through both steps itself because the build's port type changes from case to case: the
// first OnOK identifies the printer, the second installs.
TEST_P(CPollTest, WatchEndsAsThePollsSay)
{
    const SPollCase& c = GetParam();
    UseBuild(c.portType);
    StartedWithAddress(Host(10, 0, 0, 5));
    CFakePort& port = NextPort();
    // The status check reads a status word (Ethernet1) or status records (the others).
    port.Reply(kReplyOld).Reply(std::string(c.portType) == "Ethernet1" ? kReplyOld : kReplyOldRecords);
    for (const auto& poll : c.polls) {
        if (poll)
            port.Reply(*poll);
        else
            port.Fail();
    }
    // The log is fetched while the port is at hand and can still be read after the port has been
    // destroyed.
    auto log = port.Log();
    Open();
    m_pDlg->OnOK();
    ASSERT_TRUE(m_pDlg->HoldsPort());
    const auto before = m_clock.Elapsed();
    m_pDlg->OnOK();

    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{c.message});
    EXPECT_EQ(m_view.m_nResult, c.exitCode);
    EXPECT_EQ(log->Count("GetDeviceId"), 2 + c.pollsMade) << log->Dump();
    // Every poll comes 20 ticks of 250 ms after the one before.
    EXPECT_EQ(m_clock.Elapsed() - before, 50ms + 4000ms + c.pollsMade * 20 * 250ms);
}

// Cycles through the pattern until there are count entries, so a count of 3 on a pattern of four
// takes just its first three. The pattern must not be empty unless count is 0, since the index is
// taken modulo its size.
std::vector<std::optional<std::string>> Repeat(std::vector<std::optional<std::string>> pattern, std::size_t count)
{
    std::vector<std::optional<std::string>> polls;
    for (std::size_t i = 0; i < count; ++i)
        polls.push_back(pattern[i % pattern.size()]);
    return polls;
}

std::vector<std::optional<std::string>> Then(std::vector<std::optional<std::string>> polls, std::string last)
{
    polls.push_back(std::move(last));
    return polls;
}

// Results 1 (no model), 2 (no reply), 4 (old version) and 6 (IPL mode) are counted.
const std::vector<std::optional<std::string>> kCounted = {"VER:2.00;", std::nullopt, kReplyOld, kReplyIpl};

// The first two cases pin the limit from both sides: a new version on the 36th poll still
// succeeds, while a 36th counted failure ends the watch and leaves 4 of the 40 scripted results
// unused. Another model is not counted but ends the watch at once, here on the 4th poll. Tests are
// named by index because gtest names cannot hold the spaces of the case names.
INSTANTIATE_TEST_SUITE_P(
    Polls, CPollTest,
    testing::Values(SPollCase{"35 old versions then the new one", Then(Repeat({kReplyOld}, 35), kReplyNew), "Ethernet1",
                              IDS_SUCCEEDED, SUCCEEDED, 36},
                    SPollCase{"36 counted results time out", Repeat(kCounted, 40), "Ethernet1", IDS_INSTALL_FAILED,
                              INSTALL_FAILED, 36},
                    SPollCase{"time-out on Ethernet4 names the SUM ERROR", Repeat(kCounted, 40), "Ethernet4",
                              IDS_INSTALL_FAILED_SUM, INSTALL_FAILED, 36},
                    SPollCase{"another model ends at once", Then(Repeat(kCounted, 3), kReplyOtherModel), "Ethernet2",
                              IDS_INSTALL_FAILED, INSTALL_FAILED, 4}),
    [](const testing::TestParamInfo<SPollCase>& param) { return "Case" + std::to_string(param.index); });

TEST_F(CInstallTest, ForcedExitNeedsLeftButtonShiftCtrlAndYes)
{
    OpenOnInstallStep({kReplyOld});  // polls get no reply: the watch would go on
    // Answers are used in order: No at tick 20 lets the watch go on, Yes at tick 30 ends it.
    m_box.m_answers = {EMessageResult::No, EMessageResult::Yes};
    m_view.m_onTick = [](CSendStatusDlg& status, CFakeStatusView&, int tick) {
        // None of these three calls may open a box or end the dialog; a box here would take the No
        // meant for tick 20 and show up in the list of ids.
        if (tick == 10) {
            status.OnRightButtonDoubleClick(false, true, true);  // left button not held: ignored
            status.OnOK();
            status.OnCancel();
        }
        if (tick == 20 || tick == 30)
            status.OnRightButtonDoubleClick(true, true, true);
    };
    m_pDlg->OnOK();
    EXPECT_EQ(m_box.Ids(), (std::vector<std::uint32_t>{IDS_CONFIRM_EXIT, IDS_CONFIRM_EXIT}));
    EXPECT_EQ(m_view.m_nResult, CANCELED);
    EXPECT_EQ(m_view.m_status.m_nTimerId, 0);
}

TEST_F(CInstallTest, ProgressCountsBytesThenChecks)
{
    OpenOnInstallStep({kReplyOld, kReplyOld, kReplyNew});
    // A chunk smaller than the image makes the send report several times, which the lower bound on
    // i below relies on.
    static_cast<CFakePort*>(m_updater.m_pPort.get())->m_nDefaultChunk = 100000;
    const std::uint64_t total = m_updater.m_pImage->m_nLength;
    m_pDlg->OnOK();

    const auto& progress = m_view.m_status.m_progress;
    ASSERT_FALSE(progress.empty());
    std::uint64_t lastSent = 0;
    // First the wait while the printer starts its update program.
    ASSERT_EQ(progress[0].phase, SInstallProgress::EPhase::Starting);
    std::size_t i = 1;
    // Leaves i on the first entry after the send. As i starts at 1, a value of 3 or more means at
    // least two sending reports.
    for (; i < progress.size() && progress[i].phase == SInstallProgress::EPhase::Sending; ++i) {
        EXPECT_GE(progress[i].bytesSent, lastSent);
        EXPECT_EQ(progress[i].bytesTotal, total);
        lastSent = progress[i].bytesSent;
    }
    EXPECT_EQ(lastSent, total);
    EXPECT_GE(i, 3u);
    ASSERT_LT(i, progress.size());
    EXPECT_EQ(progress[i].check, 1);
    EXPECT_EQ(progress[i].checksTotal, 36);
    // 36 checks of 20 ticks at 250 ms make 36 * 5 s = 180 s.
    EXPECT_EQ(progress[i].longestTimeLeft, 180s);
    EXPECT_EQ(progress[i].text, "Check 1 of 36, at most 3 min 00 s left");
    EXPECT_EQ(progress.back().check, 2);
}

TEST(CInstallProgressText, ReadsAsDesktopToolsWriteIt)
{
    // No time has passed, so there is no rate to work out, and both the speed and the time left
    // are omitted.
    const auto early = MakeSendProgress(0, 1'160'000, 0ms, ELanguage::English);
    EXPECT_EQ(early.text, "Sent 0 B of 1.2 MB (0%)");
    // 580,000 bytes in 2 s give 290 kB/s, and the other 580,000 need 2 s more. Units are decimal,
    // so 1,160,000 bytes round to 1.2 MB.
    const auto half = MakeSendProgress(580'000, 1'160'000, 2000ms, ELanguage::English);
    EXPECT_EQ(half.percent, 50);
    EXPECT_EQ(half.text, "Sent 580 kB of 1.2 MB (50%), 290 kB/s, about 2 s left");
    EXPECT_EQ(MakeSendProgress(1'160'000, 1'160'000, 4000ms, ELanguage::English).text,
              "Sent 1.2 MB of 1.2 MB (100%), 290 kB/s");
    // With 19 of the last check's 20 ticks gone, 250 ms remain, which are shown rounded up to 1
    // second.
    EXPECT_EQ(MakeInstallProgress(35, 36, 19, 20, 250ms, ELanguage::Japanese).text, "確認 36 / 36 回目、残り最大 1 秒");
}

// While the printer is checked there is no amount to show: how far the time limit has run says
// nothing of the installation (with the printer gone the bar would fill up to the failure). The
// bar is busy and the line keeps the count; only a confirmed version fills it.
TEST(CInstallProgressText, ChecksShowABusyBarWithTheCount)
{
    // Each check still open counts 5 s: after 11 failed polls 25 are left, 125 s or 2 min 05 s,
    // and the check under way is number 12.
    const struct {
        int failedPolls;
        const char* text;
    } cases[] = {{0, "Check 1 of 36, at most 3 min 00 s left"},
                 {11, "Check 12 of 36, at most 2 min 05 s left"},
                 {35, "Check 36 of 36, at most 5 s left"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failedPolls);
        const auto progress = MakeInstallProgress(c.failedPolls, 36, 0, 20, 250ms, ELanguage::English);
        EXPECT_TRUE(progress.bIndeterminate);
        EXPECT_EQ(progress.text, c.text);
    }
    const auto confirmed = MakeConfirmedProgress("2.00", 3, 36, ELanguage::English);
    EXPECT_FALSE(confirmed.bIndeterminate);
    EXPECT_EQ(confirmed.percent, 100);
}

}  // namespace
