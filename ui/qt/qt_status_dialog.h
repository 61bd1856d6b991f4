#pragma once
// The status window, dialog 136, on Qt Widgets: a caption without close box, the status text,
// the animation icon, and a progress line and bar under the text. Enter, Escape and close
// requests do nothing; ticks and the right-button double-click go to the workflow.
#include <QDialog>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/installer_view.h"
#include "ui/qt/qt_dialog_support.h"

class QLabel;
class QProgressBar;
class QTimer;

// What the status window forwards; CSendStatusDlg in the program, a recorder in tests.
class IStatusActions {
public:
    virtual ~IStatusActions() = default;
    virtual void OnTimer(int timerId) = 0;
    virtual void OnRightButtonDoubleClick(bool bLeftButton, bool bShift, bool bCtrl) = 0;
    virtual void OnOK() = 0;
    virtual void OnCancel() = 0;
};

class CQtStatusDialog : public QDialog, public IStatusView {
    Q_OBJECT
public:
    explicit CQtStatusDialog(QWidget* parent = nullptr);
    ~CQtStatusDialog() override;

    void SetActions(IStatusActions* actions) { m_pActions = actions; }
    std::optional<int> Result() const { return m_nResult; }
    // Runs the window modally until EndDialog; returns at once when it has already ended.
    int RunModal();

    // The control with this template id (1007, 1008), or null.
    QWidget* Control(int id) const;
    QLabel* ProgressLine() const { return m_pProgressLine; }
    QProgressBar* ProgressBar() const { return m_pProgressBar; }
    // Whether the timer `id` runs.
    bool TimerRunning(int id) const;

    // IBlockingRunner
    void RunBlocking(const std::function<void()>& work) override;
    // IStatusView
    void SetTitle(const std::string& title) override;
    void SetStatusText(const std::string& text) override;
    void ShowAnimationFrame(int frame) override;
    bool StartTimer(int id, std::chrono::milliseconds period) override;
    void KillTimer(int id) override;
    void BeginBusyCursor() override;
    void EndBusyCursor() override;
    void ShowProgress(const SInstallProgress& progress) override;
    void EndDialog(int result) override;

protected:
    void accept() override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void OnTick(int id);
    void DeliverPendingTicks();
    void ApplyProgress();
    void Relayout();

    IStatusActions* m_pActions = nullptr;
    CQtBlockingRunner m_runner;
    QLabel* m_pText = nullptr;
    QLabel* m_pIcon = nullptr;
    QLabel* m_pProgressLine = nullptr;
    QProgressBar* m_pProgressBar = nullptr;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
    std::map<int, bool> m_pendingTicks;  // ticks that came while blocking work ran, one per timer
    std::optional<int> m_nResult;

    std::mutex m_progressLock;  // guards the two fields below, written from the worker thread
    std::optional<SInstallProgress> m_latestProgress;
    bool m_bProgressQueued = false;
};
