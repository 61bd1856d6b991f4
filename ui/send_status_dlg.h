#pragma once
// The status dialog's workflow: on the first tick the boot command, a wait and the send; then a
// tick every 250 ms that animates the icon and a poll of the printer every twentieth tick, until
// the printer reports the new version, fails, or 36 polls have passed.
#include <chrono>
#include <cstdint>

#include "config/message_box.h"
#include "ports/port.h"
#include "ui/installer_view.h"
#include "ui/kestrel_context.h"

class CSendStatusDlg : public IProgressObserver {
public:
    // The results the status dialog ends with.
    enum EResult : int {
        INSTALL_COMPLETED = 16,  // the printer reported the build's firmware version
        TIMER_FAILED = 17,       // the watching timer did not start after the send
        SEND_FAILED = 18,        // nothing to send with, or the boot command or the send failed
        INSTALL_ERROR = 19,      // a poll gave a result that ends the watch
        INSTALL_TIMEOUT = 20,    // 36 polls without success
        USER_ABORT = 21,         // the user forced the exit and confirmed it
        STOPPED = 22,            // the process was told to stop (SIGINT, SIGTERM); m_bBootSent says
                                 // whether the printer was touched
    };
    static constexpr int kTimerId = 1;
    static constexpr std::chrono::milliseconds kFirstTick{50};
    static constexpr std::chrono::milliseconds kWatchTick{250};
    static constexpr std::chrono::milliseconds kBootWait{4000};
    static constexpr int kTicksPerPoll = 20;
    static constexpr int kMaxFailedPolls = 36;

    CSendStatusDlg(const SKestrelContext& context, IMessageBox& messageBox, bool bIplMode);

    // Initialisation: title, first animation frame, timer 1 at 50 ms. True.
    bool OnInitDialog(IStatusView& view);
    // A timer tick.
    void OnTimer(int timerId);
    // A right-button double-click with the state of the left button, Shift and Ctrl: the forced
    // exit when all three are held.
    void OnRightButtonDoubleClick(bool bLeftButton, bool bShift, bool bCtrl);
    // Enter, Escape and close requests: nothing, the status dialog cannot be left that way.
    void OnOK() {}
    void OnCancel() {}
    // The window goes: kills the timer if one runs.
    void OnDestroy();

    // Progress of the send; called on the runner's thread.
    void OnBytesSent(std::uint64_t sent, std::uint64_t total) override;

    bool m_bInstalling = false;
    bool m_bIplMode;
    bool m_bBootSent = false;  // the boot command went to the printer: it left its normal program
    int m_nTimerId = 0;
    int m_nFailedPolls = 0;

private:
    void NextAnimationFrame();
    void Send();
    void Poll();
    void End(int result);
    void ShowWatchProgress();
    bool StopRequested() const;

    const SKestrelContext& m_context;
    IMessageBox& m_messageBox;
    IStatusView* m_pView = nullptr;
    bool m_bEnded = false;
    std::chrono::steady_clock::time_point m_sendStart{};
};
