#pragma once
// The installer dialog's workflow: initialisation, the connection step (choose the printer,
// Next identifies it) and the install step (Install runs the status dialog, Back returns).
// Toolkit-free: it draws through IInstallerView and asks through IMessageBox.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/installer_dialog_runner.h"
#include "config/message_box.h"
#include "ui/installer_view.h"
#include "ui/kestrel_context.h"

class CKestrelDlg {
public:
    CKestrelDlg(const SKestrelContext& context, IInstallerView& view, IMessageBox& messageBox);
    ~CKestrelDlg();
    CKestrelDlg(const CKestrelDlg&) = delete;
    CKestrelDlg& operator=(const CKestrelDlg&) = delete;

    // Takes what start-up hands over (socket flag, command-line address or USB port).
    void ApplyStart(const SDialogStart& start);

    // Initialisation; false (the focus is placed). On a failure shows its message and ends the
    // dialog through the view at once.
    bool OnInitDialog();
    // Shows the connection step (false) or the install step (true).
    void ShowStep(bool bInstallStep);
    // Fills and enables the address control from the selected combo box entry.
    void UpdateAddressControl();
    // Next: identifies the printer of the chosen connection.
    void IdentifyPrinter();
    // Install: the last status check, the status dialog and the outcome.
    void RunInstall();

    // User actions forwarded by the front end.
    void OnOK();              // button 1, Enter
    void OnBack();            // button 3
    void OnCancel();          // button 2, Escape, close request
    void OnComboSelChange();  // selection of combo box 1000 changed
    void OnAboutBox();        // about item of the context menu, F1
    // The combo box's tool tip: the selected entry's text, cut to 76 characters and "...";
    // nullopt when no entry is selected.
    std::optional<std::string> ComboToolTipText() const;

    // Ends the dialog as a confirmed Cancel (exit code 1) without asking; for unattended runs.
    void Abandon();
    // A safe point between the user's steps: when the process was told to stop, ends the dialog
    // as Cancel would (nothing was sent) and says so; true when it did. Does nothing while a
    // step runs (the step stops at its own safe points) or after the dialog has ended.
    bool CheckStop();
    // Whether the updater holds a port, which is whether the dialog is on its install step.
    bool HoldsPort() const;
    // The result the dialog ended with; nullopt while it runs.
    std::optional<int> Result() const { return m_nResult; }

    // Fields set by start-up.
    bool m_bSocketReady = false;
    bool m_bFromCommandLine = false;
    std::uint32_t m_dwAddress = 0;  // host byte order
    std::string m_strUsbPort;
    // The build's port type code.
    std::int32_t m_nPortType = 0;
    // The printers offered in the combo box; the entries' item data point into it.
    std::unique_ptr<CPortInfoList> m_pPortList;

private:
    bool IsUsbFamily() const { return (m_nPortType & 0x60) != 0; }
    void EndDialog(int result);
    void Message(std::uint32_t id, EMessageIcon icon, const std::string& argument = {});
    void InitSteps();
    bool StopRequested() const;
    void ReportStop(bool bPrinterTouched);

    const SKestrelContext& m_context;
    IInstallerView& m_view;
    IMessageBox& m_messageBox;
    std::optional<int> m_nResult;
    bool m_bInStep = false;  // Next or Install is running
};
