#include "app/kestrel_app.h"

#include "app/command_line.h"

bool CKestrelApp::InitInstance(const std::vector<std::string>& arguments)
{
    auto title = m_strings.Load(IDS_APP_TITLE);
    std::string problem;
    const ELockResult lock = title ? m_lock.Acquire(*title, problem) : ELockResult::Unusable;
    if (lock == ELockResult::Unusable && title) {
        // Nothing else runs: saying "still executing" would send the user looking for a process
        // that does not exist. The lock stays refused; the real cause is told instead.
        if (m_reportProblem)
            m_reportProblem("the installer cannot start: " + problem);
        m_nExitCode = KestrelExitCode::FATAL_ERROR;
        return false;
    }
    if (lock != ELockResult::Acquired) {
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
