#include "ui/win32/win32_front_end.h"

#include "ui/win32/win32_message_box.h"

CWin32FrontEnd::CWin32FrontEnd(const SKestrelContext& context, IMessageBox& messageBox, CWin32MessageBox& systemBox)
    : m_context(context), m_messageBox(messageBox), m_systemBox(systemBox)
{
}

int CWin32FrontEnd::RunModal(const SDialogStart&)
{
    return KestrelExitCode::CANCELED;
}
