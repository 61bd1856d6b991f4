#include "app/kestrel_app.h"

#include "app/command_line.h"

bool CKestrelApp::InitInstance(const std::vector<std::string>& arguments)
{
    auto title = m_strings.Load(IDS_APP_TITLE);
    if (!title || !m_lock.Acquire(*title)) {
        ShowMessage(m_messageBox, m_strings, IDS_ALREADY_RUNNING, EMessageIcon::Stop);
        m_nExitCode = KestrelExitCode::ALREADY_RUNNING;
        return false;
    }
    const bool socketReady = m_startNetworkStack();

    SCommandLine commandLine;
    try {
        commandLine = ParseCommandLine(arguments);
    } catch (KestrelExitCode::EXITCODE code) {
        m_nExitCode = code;
        return false;
    }

    SDialogStart start;
    if (!commandLine.strAddress.empty()) {
        start.m_dwAddress = AddressTextToHost(commandLine.strAddress);
        start.m_bFromCommandLine = true;
    } else if (!commandLine.strUsbPort.empty()) {
        start.m_strUsbPort = commandLine.strUsbPort;
        start.m_bFromCommandLine = true;
    }
    start.m_bSocketReady = socketReady;
    m_nExitCode = m_dialog.RunModal(start);
    return false;
}
