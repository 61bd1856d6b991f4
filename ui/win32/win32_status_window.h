#pragma once
// Dialog 136, the status window, as the workflow's IStatusView: the status text, the animation
// icon, and below them (added at run time) a progress line and a progress bar.
#include <windows.h>

#include <exception>

#include <array>
#include <initializer_list>
#include <mutex>

#include "config/messages.h"
#include "ui/installer_view.h"
#include "ui/win32/win32_dialog_support.h"

class CSendStatusDlg;
class CWin32MessageBox;

class CWin32StatusWindow : public IStatusView {
public:
    CWin32StatusWindow(ELanguage language, CWin32MessageBox& systemBox);
    ~CWin32StatusWindow() override;
    CWin32StatusWindow(const CWin32StatusWindow&) = delete;
    CWin32StatusWindow& operator=(const CWin32StatusWindow&) = delete;

    // Runs the dialog modally over `owner`, driving `status`; returns the result of EndDialog.
    int RunModal(CSendStatusDlg& status, HWND owner);

    void RunBlocking(const std::function<void()>& work) override { RunBlockingWork(work); }
    void SetTitle(const std::string& title) override;
    void SetStatusText(const std::string& text) override;
    void ShowAnimationFrame(int frame) override;
    bool StartTimer(int id, std::chrono::milliseconds period) override;
    void KillTimer(int id) override;
    void BeginBusyCursor() override { m_busy.Begin(); }
    void EndBusyCursor() override { m_busy.End(); }
    void ShowProgress(const SInstallProgress& progress) override;
    void EndDialog(int result) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void AddProgressControls();
    void FitStatusText(const std::wstring& text);
    void FitProgressText(const std::wstring& text);
    void GrowToFit(HWND control, const std::wstring& text, UINT format, std::initializer_list<HWND> below);
    void ShowLatestProgress();

    ELanguage m_language;
    CWin32MessageBox& m_systemBox;
    CSendStatusDlg* m_pStatus = nullptr;
    HWND m_hWnd = nullptr;
    HWND m_hProgressText = nullptr;
    HWND m_hProgressBar = nullptr;
    std::array<HICON, 4> m_hIcons{};
    CWin32BusyCursor m_busy;
    std::exception_ptr m_failure;  // thrown by a handler, rethrown by RunModal

    // The latest progress, handed over from the runner's thread.
    std::mutex m_progressMutex;
    SInstallProgress m_latest;
    bool m_bProgressPosted = false;
};
