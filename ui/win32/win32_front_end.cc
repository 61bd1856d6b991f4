#include "ui/win32/win32_front_end.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "config/exit_code.h"
#include "ui/kestrel_dlg.h"
#include "ui/win32/win32_installer_window.h"
#include "ui/win32/win32_message_box.h"

CWin32FrontEnd::CWin32FrontEnd(const SKestrelContext& context, IMessageBox& messageBox, CWin32MessageBox& systemBox)
    : m_context(context), m_messageBox(messageBox), m_systemBox(systemBox)
{
}

int CWin32FrontEnd::RunModal(const SDialogStart& start)
{
    // The IPv4 address control and the progress bar are common controls.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_INTERNET_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES |
                                                     ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
    CWin32InstallerWindow window(m_context, m_messageBox, m_systemBox);
    CKestrelDlg dlg(m_context, window, m_messageBox);
    dlg.ApplyStart(start);
    const int result = window.RunModal(dlg);
    // A window that could not be made (no desktop, a broken template), or one closed without an
    // ending of the workflow.
    if (result < 0) {
        std::fprintf(stderr,
                     "QX70Firm200: the installer window cannot be opened (error %lu); "
                     "run with --unattended where there is no desktop.\n",
                     GetLastError());
        return KestrelExitCode::FATAL_ERROR;
    }
    return dlg.Result().value_or(result);
}
