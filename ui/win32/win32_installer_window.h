#pragma once
// Dialog 102, the installer window, as the workflow's IInstallerView; dialog messages go to the
// workflow's CKestrelDlg.
#include <windows.h>

#include <exception>

#include <memory>

#include "config/message_box.h"
#include "ui/installer_view.h"
#include "ui/kestrel_context.h"
#include "ui/win32/win32_dialog_support.h"

class CKestrelDlg;
class CWin32MessageBox;

class CWin32InstallerWindow : public IInstallerView {
public:
    // `messageBox` is what the workflow asks through; `systemBox` gets the window as its owner
    // while it is open.
    CWin32InstallerWindow(const SKestrelContext& context, IMessageBox& messageBox, CWin32MessageBox& systemBox);
    ~CWin32InstallerWindow() override;
    CWin32InstallerWindow(const CWin32InstallerWindow&) = delete;
    CWin32InstallerWindow& operator=(const CWin32InstallerWindow&) = delete;

    // Runs the dialog modally with the workflow `dlg` (its start already applied); the result of
    // EndDialog, or -1 when the window could not be made.
    int RunModal(CKestrelDlg& dlg);
    HWND Window() const { return m_hWnd; }

    void RunBlocking(const std::function<void()>& work) override;
    bool HasControl(int id) const override;
    void SetControlText(int id, const std::string& text) override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void SetFocus(int id) override;
    void PrepareWindow(const std::string& aboutItemText) override;
    bool ShowHeaderImage() override;
    int ComboInsert(int index, const std::string& text, const CPortInfo* itemData) override;
    int ComboCount() const override;
    std::string ComboText(int index) const override;
    const CPortInfo* ComboItemData(int index) const override;
    int ComboSelection() const override;
    void ComboSelect(int index) override;
    void FitComboDropDown() override;
    std::uint32_t GetAddress() const override;
    void SetAddress(std::uint32_t hostAddress) override;
    void BeginBusyCursor() override { m_busy.Begin(); }
    void EndBusyCursor() override { m_busy.End(); }
    void ShowAboutBox(const std::string& text) override;
    int RunStatusDialog(CSendStatusDlg& status) override;
    void EndDialog(int result) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    HWND Control(int id) const { return GetDlgItem(m_hWnd, id); }

    const SKestrelContext& m_context;
    IMessageBox& m_messageBox;
    CWin32MessageBox& m_systemBox;
    CKestrelDlg* m_pDlg = nullptr;
    HWND m_hWnd = nullptr;
    HWND m_hToolTip = nullptr;
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    HBITMAP m_hHeader = nullptr;
    std::wstring m_strToolTip;
    CWin32BusyCursor m_busy;
    std::exception_ptr m_failure;  // thrown by a handler, rethrown by RunModal
    bool m_bEnded = false;
    bool m_bHoldFocus = false;    // a selection change inside the open list is being handled
    HWND m_hHeldFocus = nullptr;  // where the focus goes when the list closes; null for nowhere
};
