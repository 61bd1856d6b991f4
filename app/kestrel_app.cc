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
    std::string reason;
    try {
        commandLine = ParseCommandLine(arguments, &reason);
    } catch (KestrelExitCode::EXITCODE code) {
        // No message box, as before; a caller reading standard error learns why.
        ReportBadCommandLine(reason);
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
    if (m_nExitCode == KestrelExitCode::BAD_PARAMETER) {
        // The dialog refused a well-formed value that does not fit this build (message 171).
        const bool usbBuild = TakesUsbSwitch(m_strings);
        if (!commandLine.strAddress.empty())
            ReportBadCommandLine(usbBuild ? "-i \"" + commandLine.strAddress + "\" is a network address"
                                          : "-i \"" + commandLine.strAddress + "\" is not an IPv4 address");
        else
            ReportBadCommandLine(usbBuild ? "-u \"" + commandLine.strUsbPort + "\" was not taken"
                                          : "-u \"" + commandLine.strUsbPort + "\" is a USB port");
    }
    return false;
}

void CKestrelApp::ReportBadCommandLine(const std::string& reason) const
{
    if (m_reportProblem)
        m_reportProblem("bad command line: " + reason + "; " + BuildSwitchText(m_strings) + " (see --help)");
}
