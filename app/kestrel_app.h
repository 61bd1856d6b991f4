#pragma once
// The application object: single instance, network stack, command line, the installer dialog,
// and the exit code that tells the caller how the installation ended.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/exit_code.h"
#include "config/message_box.h"
#include "config/messages.h"
#include "platform/instance_lock.h"
#include "ui/installer_dialog_runner.h"

class CKestrelApp {
public:
    // `reportProblem` receives a line for standard error when the installer cannot start for a
    // reason that no numbered message names (a planted or unusable lock folder, and why a command
    // line was refused).
    CKestrelApp(IInstanceLock& lock, IMessageBox& messageBox, const CStringTable& strings,
                std::function<bool()> startNetworkStack, IInstallerDialogRunner& dialog,
                std::function<void(const std::string&)> reportProblem = {})
        : m_lock(lock),
          m_messageBox(messageBox),
          m_strings(strings),
          m_startNetworkStack(std::move(startNetworkStack)),
          m_dialog(dialog),
          m_reportProblem(std::move(reportProblem))
    {
    }

    // Start-up: lock, network stack, command line (the arguments after the program name), dialog.
    // Stores m_nExitCode and returns false: there is no message loop to run afterwards.
    bool InitInstance(const std::vector<std::string>& arguments);
    // The process exit status.
    int ExitInstance() const { return m_nExitCode; }

    int m_nExitCode = KestrelExitCode::FATAL_ERROR;

private:
    // One line on standard error for a run that ends with 3: the reason and the switch this
    // build takes.
    void ReportBadCommandLine(const std::string& reason) const;

    IInstanceLock& m_lock;
    IMessageBox& m_messageBox;
    const CStringTable& m_strings;
    std::function<bool()> m_startNetworkStack;
    IInstallerDialogRunner& m_dialog;
    std::function<void(const std::string&)> m_reportProblem;
};
