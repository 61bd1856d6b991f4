#pragma once
// The application object: single instance, network stack, command line, the installer dialog,
// and the exit code that tells the caller how the installation ended.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/exit_code.h"
#include "app/message_box.h"
#include "app/messages.h"
#include "platform/instance_lock.h"

// What start-up hands to the installer dialog before running it.
struct SDialogStart {
    bool m_bSocketReady = false;      // the network stack started
    bool m_bFromCommandLine = false;  // an address or a USB port came from the command line
    std::uint32_t m_dwAddress = 0;    // host byte order; 0 for none or a text that did not parse
    std::string m_strUsbPort;         // the USB port text, unchanged
};

// Runs the installer dialog modally; implemented by the front ends.
class IInstallerDialogRunner {
public:
    virtual ~IInstallerDialogRunner() = default;
    // Runs the dialog to its end and returns its result, an exit code.
    virtual int RunModal(const SDialogStart& start) = 0;
};

class CKestrelApp {
public:
    // `reportProblem` receives a line for standard error when the installer cannot start for a
    // reason that no numbered message names (a planted or unusable lock folder).
    CKestrelApp(IInstanceLock& lock, IMessageBox& messageBox, const CStringTable& strings,
                std::function<bool()> startNetworkStack, IInstallerDialogRunner& dialog,
                std::function<void(const std::string&)> reportProblem = {})
        : m_lock(lock), m_messageBox(messageBox), m_strings(strings),
          m_startNetworkStack(std::move(startNetworkStack)), m_dialog(dialog),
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
    IInstanceLock& m_lock;
    IMessageBox& m_messageBox;
    const CStringTable& m_strings;
    std::function<bool()> m_startNetworkStack;
    IInstallerDialogRunner& m_dialog;
    std::function<void(const std::string&)> m_reportProblem;
};
