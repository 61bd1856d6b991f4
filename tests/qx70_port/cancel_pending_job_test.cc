// The install sequence withdraws what the port left queued whenever it ends without the new
// version, and only then.
#include "ui/workflow_fixture.h"

namespace {

// A scripted port that counts CancelPendingJob.
class CQueueingFakePort : public CFakePort {
public:
    explicit CQueueingFakePort(int& cancels) : m_nCancels(cancels) {}
    bool CancelPendingJob() override
    {
        ++m_nCancels;
        return true;
    }

private:
    int& m_nCancels;
};

struct SCancelCase {
    const char* name;
    // The last reply is also repeated without end, so the list must not be empty.
    std::vector<std::string> replies;  // after the identification: the ready check, the polls
    bool bBootResult;
    int nExitCode;
    int nCancels;
};

class CCancelPendingJobTest : public CWorkflowTest, public testing::WithParamInterface<SCancelCase> {};

// The count lives in the test body and the port holds a reference to it, because the port itself
// is moved into m_ports before the dialog runs.
TEST_P(CCancelPendingJobTest, CalledWhenTheInstallationEndsWithoutTheNewVersion)
{
    const SCancelCase& c = GetParam();
    UseBuild("Ethernet1");
    StartedWithAddress(Host(10, 0, 0, 5));
    int cancels = 0;
    auto port = std::make_unique<CQueueingFakePort>(cancels);
    port->Reply(kReplyOld);
    for (const auto& reply : c.replies)
        port->Reply(reply);
    port->ReplyAlways(c.replies.back());
    port->m_bBootResult = c.bBootResult;
    m_ports.push_back(std::move(port));
    Open();
    // The first OnOK identifies the printer and must leave the dialog holding the port; the second
    // runs the installation to its end.
    m_pDlg->OnOK();
    ASSERT_TRUE(m_pDlg->HoldsPort());
    m_pDlg->OnOK();
    EXPECT_EQ(m_view.m_nResult, c.nExitCode);
    EXPECT_EQ(cancels, c.nCancels);
}

// In "installed" the identification and the ready check read the old version and the polls read
// the new one, so nothing is withdrawn. The old version throughout, version 1.90 or a failed boot
// command must each end in INSTALL_FAILED with exactly one cancel.
INSTANTIATE_TEST_SUITE_P(
    Endings, CCancelPendingJobTest,
    testing::Values(SCancelCase{"installed", {kReplyOld, kReplyNew}, true, KestrelExitCode::SUCCEEDED, 0},
                    SCancelCase{"watch_timed_out", {kReplyOld}, true, KestrelExitCode::INSTALL_FAILED, 1},
                    SCancelCase{
                        "other_version", {kReplyOld, "MDL:QX-70;VER:1.90;"}, true, KestrelExitCode::INSTALL_FAILED, 1},
                    SCancelCase{"boot_failed", {kReplyOld}, false, KestrelExitCode::INSTALL_FAILED, 1}),
    [](const testing::TestParamInfo<SCancelCase>& testCase) { return std::string(testCase.param.name); });

}  // namespace
