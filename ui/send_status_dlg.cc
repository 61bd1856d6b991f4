#include "ui/send_status_dlg.h"

#include <chrono>
#include <exception>

#include "config/messages.h"
#include "device/updater.h"
#include "image/puf_image.h"
#include "base/clock.h"
#include "ui/busy_cursor.h"
#include "ui/install_progress.h"

CSendStatusDlg::CSendStatusDlg(const SKestrelContext& context, IMessageBox& messageBox, bool bIplMode)
    : m_bIplMode(bIplMode), m_context(context), m_messageBox(messageBox)
{
}

bool CSendStatusDlg::OnInitDialog(IStatusView& view)
{
    m_pView = &view;
    if (auto title = m_context.strings.Load(IDS_APP_TITLE))
        view.SetTitle(*title);
    NextAnimationFrame();
    m_nFailedPolls = 0;
    if (view.StartTimer(kTimerId, kFirstTick)) {
        m_nTimerId = kTimerId;
    } else {
        // Without its first tick the dialog would wait forever with nothing sent.
        End(TIMER_FAILED);
    }
    return true;
}

void CSendStatusDlg::NextAnimationFrame()
{
    SStatusCounters& counters = m_context.counters;
    m_pView->ShowAnimationFrame(counters.nAnimationFrame);
    counters.nAnimationFrame = (counters.nAnimationFrame + 1) % 4;
}

bool CSendStatusDlg::StopRequested() const
{
    return m_context.stopRequested && m_context.stopRequested();
}

void CSendStatusDlg::OnTimer(int timerId)
{
    if (m_pView == nullptr || m_bEnded || timerId == 0 || timerId != m_nTimerId)
        return;
    // Every tick is a safe point: nothing is half sent between ticks.
    if (StopRequested()) {
        End(STOPPED);
        return;
    }
    if (!m_bInstalling) {
        m_pView->KillTimer(m_nTimerId);
        m_nTimerId = 0;
        Send();
        return;
    }
    NextAnimationFrame();
    SStatusCounters& counters = m_context.counters;
    if (++counters.nTickCounter >= kTicksPerPoll) {
        counters.nTickCounter = 0;
        Poll();
    }
    if (!m_bEnded)
        ShowWatchProgress();
}

void CSendStatusDlg::Send()
{
    IStatusView& view = *m_pView;
    CUpdater& updater = m_context.updater;
    if (auto text = m_context.strings.Load(IDS_SENDING))
        view.SetStatusText(*text);

    bool sent = false;
    {
        CBusyCursor<IStatusView> busy(view);
        if (updater.m_pModels == nullptr || updater.m_pImage == nullptr || updater.m_pPort == nullptr) {
            End(SEND_FAILED);
            return;
        }
        CPort& port = *updater.m_pPort;
        const CPufImage& image = *updater.m_pImage;
        // A platform failure in the middle (no memory, no worker thread) is a failed send, never
        // an abnormal end that leaves the printer without a word to the user.
        try {
            view.RunBlocking([&] {
                if (StopRequested())
                    return;
                m_bBootSent = true;
                if (!port.SendBootCommand())
                    return;
                // The printer starts its update program meanwhile; the progress line says so.
                m_pView->ShowProgress(MakeStartingProgress(m_context.strings.Language()));
                if (StopRequested())
                    return;
                m_context.clock.Sleep(kBootWait);
                // Stopping here leaves the printer waiting in its update program, which a new run
                // recovers; a half-sent image would not be better.
                if (StopRequested())
                    return;
                m_sendStart = m_context.clock.Now();
                OnBytesSent(0, image.m_nLength);
                port.SetProgressObserver(this);
                sent = port.SendData(image.m_pData, image.m_nLength, 0);
                port.SetProgressObserver(nullptr);
                if (sent)
                    OnBytesSent(image.m_nLength, image.m_nLength);
            });
        } catch (const std::exception&) {
            port.SetProgressObserver(nullptr);
            sent = false;
        }
    }
    if (StopRequested()) {
        End(STOPPED);
        return;
    }
    if (!sent) {
        End(SEND_FAILED);
        return;
    }
    if (!view.StartTimer(kTimerId, kWatchTick)) {
        End(TIMER_FAILED);
        return;
    }
    m_nTimerId = kTimerId;
    if (auto text = m_context.strings.Load(m_bIplMode ? IDS_INSTALLING_IPL : IDS_INSTALLING))
        view.SetStatusText(*text);
    m_bInstalling = true;
    ShowWatchProgress();
}

void CSendStatusDlg::OnBytesSent(std::uint64_t sent, std::uint64_t total)
{
    if (m_context.pOutcome != nullptr)
        m_context.pOutcome->nBytesSent = sent;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_context.clock.Now() - m_sendStart);
    m_pView->ShowProgress(MakeSendProgress(sent, total, elapsed, m_context.strings.Language()));
}

void CSendStatusDlg::ShowWatchProgress()
{
    m_pView->ShowProgress(MakeInstallProgress(m_nFailedPolls, kMaxFailedPolls, m_context.counters.nTickCounter,
                                              kTicksPerPoll, kWatchTick, m_context.strings.Language()));
}

void CSendStatusDlg::Poll()
{
    int result = 1;
    try {
        m_pView->RunBlocking([&] { result = m_context.updater.CheckInstalled(); });
    } catch (const std::exception&) {
        // A platform failure during the check (a port that throws, no worker thread) is a
        // check without an answer: the watch goes on.
        result = 2;
    }
    switch (result) {
    case 0:
        if (m_context.pOutcome != nullptr)
            m_context.pOutcome->bConfirmed = true;
        // The bar is full before the final message.
        m_pView->ShowProgress(MakeConfirmedProgress(m_context.strings.Load(IDS_FIRMWARE_VERSION).value_or(""),
                                                    m_nFailedPolls + 1, kMaxFailedPolls, m_context.strings.Language()));
        End(INSTALL_COMPLETED);
        break;
    case 1:
    case 2:
    case 4:
    case 6:
        if (++m_nFailedPolls >= kMaxFailedPolls)
            End(INSTALL_TIMEOUT);
        break;
    default:
        End(INSTALL_ERROR);
        break;
    }
}

void CSendStatusDlg::OnRightButtonDoubleClick(bool bLeftButton, bool bShift, bool bCtrl)
{
    if (m_bEnded || !bLeftButton || !bShift || !bCtrl)
        return;
    if (ConfirmExit(m_messageBox, m_context.strings)) {
        if (m_context.pOutcome != nullptr)
            m_context.pOutcome->nMessageId = IDS_CONFIRM_EXIT;
        End(USER_ABORT);
    }
}

void CSendStatusDlg::End(int result)
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    m_pView->EndDialog(result);
}

void CSendStatusDlg::OnDestroy()
{
    if (m_pView != nullptr && m_nTimerId != 0) {
        m_pView->KillTimer(m_nTimerId);
        m_nTimerId = 0;
    }
}
