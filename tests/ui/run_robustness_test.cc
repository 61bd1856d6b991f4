// The run holds together when the platform does not: a printer call that throws, a worker thread
// that cannot start, a stop asked for by a signal, and a RIP list of thousands of printers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <stdexcept>
#include <system_error>

#include "ui/install_progress.h"
#include "ui/send_status_dlg.h"
#include "workflow_fixture.h"

namespace {

using namespace std::chrono_literals;
using KestrelExitCode::CANCELED;
using KestrelExitCode::INSTALL_FAILED;
using KestrelExitCode::SUCCEEDED;

// A scripted port whose GetDeviceId throws on the calls named, as a platform failure (or a worker
// thread that cannot be started) surfaces from the port's call.
class CThrowingPort : public CFakePort {
public:
    CThrowingPort(std::vector<int> throwOnCalls, bool threadFailure)
        : m_throwOnCalls(std::move(throwOnCalls)), m_bThreadFailure(threadFailure)
    {
    }
    bool GetDeviceId(std::string& deviceId) override
    {
        ++m_nCalls;
        if (std::find(m_throwOnCalls.begin(), m_throwOnCalls.end(), m_nCalls) != m_throwOnCalls.end()) {
            Log()->Record("GetDeviceId threw");
            if (m_bThreadFailure)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            throw std::runtime_error("device gone");
        }
        return CFakePort::GetDeviceId(deviceId);
    }

private:
    std::vector<int> m_throwOnCalls;
    bool m_bThreadFailure;
    int m_nCalls = 0;
};

class CRobustnessTest : public CWorkflowTest {
protected:
    // An Ethernet1 build started with an address; its one port throws on the given GetDeviceId
    // calls (1: identification, 2: the status check, 3 on: the polls) and answers `replies`.
    CThrowingPort& ThrowingPort(std::vector<int> throwOnCalls, const std::vector<std::string>& replies,
                                bool threadFailure = false)
    {
        UseBuild("Ethernet1");
        StartedWithAddress(Host(10, 0, 0, 5));
        m_ports.push_back(std::make_unique<CThrowingPort>(std::move(throwOnCalls), threadFailure));
        m_logs.push_back(m_ports.back()->Log());
        for (const auto& reply : replies)
            m_ports.back()->Reply(reply);
        return static_cast<CThrowingPort&>(*m_ports.back());
    }
};

// Every printer call of the workflow that throws ends as the printer not answering would: the
// step's own message and, at the end, one of the exit codes.
struct SThrowCase {
    const char* name;
    std::vector<int> throwOnCalls;
    std::vector<std::string> replies;  // the answers of the calls that do not throw
    bool threadFailure;
    std::vector<std::uint32_t> messages;
    std::optional<int> result;  // nullopt: the dialog stays on its connection step
    bool sent;
};

class CThrowTest : public CRobustnessTest, public testing::WithParamInterface<SThrowCase> {};

TEST_P(CThrowTest, EndsAsThePrinterNotAnsweringWould)
{
    const SThrowCase& c = GetParam();
    ThrowingPort(c.throwOnCalls, c.replies, c.threadFailure);
    Open();
    m_pDlg->OnOK();  // Next
    if (m_pDlg->HoldsPort())
        m_pDlg->OnOK();  // Install
    EXPECT_EQ(m_box.Ids(), c.messages) << m_logs[0]->Dump();
    EXPECT_EQ(m_view.m_nResult, c.result) << m_logs[0]->Dump();
    EXPECT_EQ(m_logs[0]->SentData().size(), c.sent ? 1u : 0u);
    if (!c.result) {
        // Still usable: the user may press Next again, and the port that threw was discarded.
        EXPECT_FALSE(m_pDlg->HoldsPort());
        EXPECT_EQ(m_logs[0]->Destructions(), 1);
    } else {
        EXPECT_EQ(m_outcome.nExitCode, *c.result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PrinterCalls, CThrowTest,
    testing::Values(
        SThrowCase{"Identification", {1}, {}, false, {IDS_NO_PRINTER_NETWORK}, std::nullopt, false},
        SThrowCase{"IdentificationWithoutThread", {1}, {}, true, {IDS_NO_PRINTER_NETWORK}, std::nullopt, false},
        SThrowCase{"StatusCheck", {2}, {kReplyOld}, false, {IDS_SEND_FAILED}, INSTALL_FAILED, false},
        SThrowCase{"StatusCheckWithoutThread", {2}, {kReplyOld}, true, {IDS_SEND_FAILED}, INSTALL_FAILED, false},
        // A poll that throws counts as a failed poll: the next one sees the new version.
        SThrowCase{"Poll", {3}, {kReplyOld, kReplyOld, kReplyNew}, false, {IDS_SUCCEEDED}, SUCCEEDED, true},
        SThrowCase{
            "PollWithoutThread", {3, 4}, {kReplyOld, kReplyOld, kReplyNew}, true, {IDS_SUCCEEDED}, SUCCEEDED, true}),
    [](const testing::TestParamInfo<SThrowCase>& param) { return std::string(param.param.name); });

TEST_F(CRobustnessTest, PollsThatAlwaysThrowTimeOutAfter36)
{
    std::vector<int> all;
    for (int call = 3; call < 3 + 36; ++call)
        all.push_back(call);
    ThrowingPort(all, {kReplyOld, kReplyOld});
    Open();
    m_pDlg->OnOK();
    m_pDlg->OnOK();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_INSTALL_FAILED});
    EXPECT_EQ(m_view.m_nResult, INSTALL_FAILED);
    EXPECT_EQ(m_logs[0]->Count("GetDeviceId threw"), 36);
}

// A stop asked for by a signal is taken at the next safe point: exit code 1 while the printer is
// untouched, 4 once the boot command went, with a line that says what state the printer may be in.
class CStopTest : public CRobustnessTest {
protected:
    void SetUp() override
    {
        CRobustnessTest::SetUp();
        m_stopContext = [this] {
            MakeContext();
            m_pContext->stopRequested = [this] { return m_bStop; };
            m_pContext->reportStop = [this](const std::string& text) { m_reports.push_back(text); };
        };
    }
    void OpenStoppable()
    {
        m_stopContext();
        m_pDlg = std::make_unique<CKestrelDlg>(*m_pContext, m_view, m_box);
        m_pDlg->ApplyStart(m_start);
        m_pDlg->OnInitDialog();
    }

    std::function<void()> m_stopContext;
    bool m_bStop = false;
    std::vector<std::string> m_reports;
};

TEST_F(CStopTest, OnTheConnectionStepEndsAsCancelWithTheUntouchedPrinter)
{
    UseBuild("Ethernet1");
    StartedWithAddress(Host(10, 0, 0, 5));
    NextPort().Reply(kReplyOld);
    OpenStoppable();
    EXPECT_FALSE(m_pDlg->CheckStop());  // nothing asked yet
    m_bStop = true;
    EXPECT_TRUE(m_pDlg->CheckStop());
    EXPECT_EQ(m_view.m_nResult, CANCELED);
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], "Stopped before anything was sent: the printer is unchanged.");
    EXPECT_TRUE(m_box.m_shown.empty());
    EXPECT_EQ(m_logs[0]->Count("GetDeviceId"), 0);  // Next after the stop asks nothing
    m_pDlg->OnOK();
    EXPECT_EQ(m_logs[0]->Count("GetDeviceId"), 0);
}

enum class EStopAt { Tick, BootCommand, Send };

struct SStopCase {
    const char* name;
    EStopAt at;  // a tick of the status dialog, the boot command, or the image's send
    int tick;    // for Tick: 1 is the first, which starts the send
    int result;
    bool imageSent;
};

class CStopInSendTest : public CStopTest, public testing::WithParamInterface<SStopCase> {};

// A port that asks for a stop while it sends, as a signal in the middle of a send.
class CStoppingPort : public CFakePort {
public:
    CStoppingPort(bool& stop, EStopAt at) : m_stop(stop), m_at(at) {}
    bool SendBootCommand() override
    {
        m_stop = m_stop || m_at == EStopAt::BootCommand;
        return CFakePort::SendBootCommand();
    }
    bool SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize) override
    {
        m_stop = m_stop || m_at == EStopAt::Send;
        return CFakePort::SendData(data, length, chunkSize);
    }
    bool& m_stop;
    EStopAt m_at;
};

TEST_P(CStopInSendTest, StopsAtTheNextSafePoint)
{
    const SStopCase& c = GetParam();
    UseBuild("Ethernet1");
    StartedWithAddress(Host(10, 0, 0, 5));
    m_ports.push_back(std::make_unique<CStoppingPort>(m_bStop, c.at));
    m_logs.push_back(m_ports.back()->Log());
    m_ports.back()->Reply(kReplyOld).Reply(kReplyOld).ReplyAlways(kReplyOld);
    OpenStoppable();
    m_pDlg->OnOK();
    ASSERT_TRUE(m_pDlg->HoldsPort());
    if (c.at == EStopAt::Tick)
        m_view.m_onTick = [&](CSendStatusDlg&, CFakeStatusView&, int tick) {
            if (tick == c.tick)
                m_bStop = true;
        };
    m_pDlg->OnOK();

    EXPECT_EQ(m_view.m_nResult, c.result);
    EXPECT_EQ(m_outcome.nExitCode, c.result);
    EXPECT_TRUE(m_box.m_shown.empty()) << m_box.Ids().size();  // a line, no message box to close
    ASSERT_EQ(m_reports.size(), 1u);
    if (c.result == CANCELED) {
        EXPECT_EQ(m_logs[0]->Count("SendBootCommand"), 0);
        EXPECT_EQ(m_reports[0], "Stopped before anything was sent: the printer is unchanged.");
    } else {
        EXPECT_EQ(m_logs[0]->Count("SendBootCommand"), 1);
        EXPECT_EQ(m_reports[0],
                  "Stopped after the printer was switched to its update program: it may be waiting "
                  "for the firmware or still installing it. Run the installer again to recover it.");
    }
    EXPECT_EQ(m_logs[0]->SentData().size(), c.imageSent ? 1u : 0u);
    // No check of the printer after the stop.
    EXPECT_EQ(m_logs[0]->Count("GetDeviceId"), 2) << m_logs[0]->Dump();
}

INSTANTIATE_TEST_SUITE_P(Moments, CStopInSendTest,
                         testing::Values(SStopCase{"BeforeTheFirstTick", EStopAt::Tick, 1, CANCELED, false},
                                         // The printer waits in its update program: no image follows.
                                         SStopCase{"AfterTheBootCommand", EStopAt::BootCommand, 0, INSTALL_FAILED,
                                                   false},
                                         // The image goes out whole: a half image is worse for the printer.
                                         SStopCase{"DuringTheSend", EStopAt::Send, 0, INSTALL_FAILED, true},
                                         SStopCase{"WhileWatching", EStopAt::Tick, 5, INSTALL_FAILED, true}),
                         [](const testing::TestParamInfo<SStopCase>& param) { return std::string(param.param.name); });

// The progress line while the printer starts its update program, and a full bar at the end.
TEST_F(CRobustnessTest, ProgressSaysThePrinterStartsThenEndsFull)
{
    OpenOnInstallStep({kReplyOld, kReplyNew});
    m_pDlg->OnOK();
    ASSERT_EQ(m_view.m_nResult, SUCCEEDED);
    const auto& progress = m_view.m_status.m_progress;
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front().phase, SInstallProgress::EPhase::Starting);
    EXPECT_TRUE(progress.front().bIndeterminate);
    EXPECT_EQ(progress.front().text, "Waiting for the printer to start its update program...");
    EXPECT_EQ(progress[1].phase, SInstallProgress::EPhase::Sending);
    EXPECT_FALSE(progress[1].bIndeterminate);
    // Success at the first check: the bar is full before the final message, not at 1 of 36.
    EXPECT_EQ(progress.back().percent, 100);
    EXPECT_EQ(progress.back().text, "The printer reports firmware 2.00");
    EXPECT_EQ(MakeStartingProgress(ELanguage::Japanese).text, "プリンタが更新プログラムを起動するのを待っています...");
}

// The order the RIP printers get in the combo box: as inserting each one into the sorted box
// gave it (case-insensitive, then by bytes; equals in list order), however long the list.
std::vector<std::string> InsertionOrder(const std::vector<std::string>& texts)
{
    auto before = [](const std::string& a, const std::string& b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const int ca = std::tolower(static_cast<unsigned char>(a[i]));
            const int cb = std::tolower(static_cast<unsigned char>(b[i]));
            if (ca != cb)
                return ca < cb;
        }
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    };
    std::vector<std::string> box;
    for (const auto& text : texts) {
        std::size_t index = 0;
        while (index < box.size() && !before(text, box[index]))
            ++index;
        box.insert(box.begin() + static_cast<std::ptrdiff_t>(index), text);
    }
    return box;
}

TEST_F(CRobustnessTest, LongRipListKeepsTheOrderOfOneByOneInsertion)
{
    UseBuild("Ethernet1");
    std::mt19937 random(7);
    const char* nickParts[] = {"room", "Room", "ROOM", "hall", "Hall", "a", "A", "", "b"};
    std::vector<std::string> expectedTexts;
    std::string list = "<List>";
    for (int i = 0; i < 600; ++i) {
        std::string nick = nickParts[random() % std::size(nickParts)];
        if (!nick.empty() && random() % 2 == 0)
            nick += " " + std::to_string(random() % 5);
        const std::string model = random() % 4 == 0 ? "vantor QX-70" : "Vantor QX-70";
        // Each entry's address tells it apart where texts are equal.
        list += "<DeviceInfo><strNickName>" + nick + "</strNickName><strLongModelName>" + model +
                "</strLongModelName><ePortType>0</ePortType><uchIP>" + std::to_string(i + 1) +
                "</uchIP><strUSBPortName></strUSBPortName></DeviceInfo>";
        expectedTexts.push_back(nick.empty() ? model + " " : nick + " [ " + model + " ] ");
    }
    m_strDeviceList = list + "</List>";
    Open();
    std::vector<std::string> expected = InsertionOrder(expectedTexts);
    expected.push_back("User Input (Fill in IP address below)");
    ASSERT_EQ(m_view.ComboTexts(), expected);
    // Each entry carries its own record, and equal texts keep the list's order.
    std::map<const CPortInfo*, std::size_t> position;
    for (std::size_t i = 0; i < m_pDlg->m_pPortList->GetSize(); ++i)
        position[m_pDlg->m_pPortList->GetAt(i)] = i;
    for (int i = 0; i + 1 < m_view.ComboCount(); ++i) {
        const CPortInfo* info = m_view.ComboItemData(i);
        ASSERT_TRUE(info != nullptr && position.count(info) == 1) << i;
        EXPECT_EQ(m_view.ComboText(i), expectedTexts[position[info]]) << i;
        if (i > 0 && m_view.ComboText(i) == m_view.ComboText(i - 1)) {
            EXPECT_LT(position[m_view.ComboItemData(i - 1)], position[info]) << i;
        }
    }
}

}  // namespace
