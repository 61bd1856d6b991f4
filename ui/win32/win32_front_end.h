#pragma once
// The native dialog front end: dialog 102 (the installer window, in the user's language), dialog
// 136 (the status window) and the about box 100 from the program's resource templates, driving
// the installer workflow through its view interfaces (ui/installer_view.h).
#include "ui/installer_dialog_runner.h"
#include "config/message_box.h"
#include "ui/kestrel_context.h"

class CWin32MessageBox;

class CWin32FrontEnd : public IInstallerDialogRunner {
public:
    // `messageBox` is what the workflow asks through; `systemBox` the system message box under it,
    // whose owner window follows the dialog on screen. All must outlive the front end.
    CWin32FrontEnd(const SKestrelContext& context, IMessageBox& messageBox, CWin32MessageBox& systemBox);
    // Runs dialog 102 modally and returns its result, an exit code.
    int RunModal(const SDialogStart& start) override;

private:
    const SKestrelContext& m_context;
    IMessageBox& m_messageBox;
    CWin32MessageBox& m_systemBox;
};
