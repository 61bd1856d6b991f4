// QX70Firm200.exe: the QX-70 firmware installer for Windows.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "config/build_config.h"
#include "config/build_strings.h"
#include "config/exit_code.h"
#include "app/kestrel_app.h"
#include "config/messages.h"
#include "app/program_options.h"
#include "base/clock.h"
#include "device/updater.h"
#include "discovery/device_list.h"
#include "discovery/device_list_file.h"
#include "platform/network_stack.h"
#include "platform/resources.h"
#include "platform/win32/instance_lock_win32.h"
#include "app/network_context_win32.h"
#include "app/qx70_port_context_win32.h"
#include "app/usb_context_win32.h"
#include "platform/win32/process_signals_win32.h"
#include "platform/win32/settings_win32.h"
#include "platform/win32/wide_text_win32.h"
#include "ports/port_factory.h"
#include "ports/port_settings.h"
#include "ui/console/console_front_end.h"
#include "ui/console/outcome_json.h"
#include "ui/console/printer_list.h"
#include "ui/console/program_support.h"
#include "ui/kestrel_context.h"
#include "ui/win32/win32_front_end.h"
#include "ui/win32/win32_language.h"
#include "ui/win32/win32_message_box.h"

namespace {

// The program is a window program: started from a console without redirection it has no standard
// streams of its own, so a console run (--unattended, --help, --json) borrows the console of
// the process that started it. Redirected streams (the RIP application's pipes) are kept.
void AttachStandardStreams()
{
    // A missing stream can show up as null or as the invalid handle value, so both are tested.
    const bool hasOut =
        GetStdHandle(STD_OUTPUT_HANDLE) != nullptr && GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE;
    const bool hasErr =
        GetStdHandle(STD_ERROR_HANDLE) != nullptr && GetStdHandle(STD_ERROR_HANDLE) != INVALID_HANDLE_VALUE;
    // Attaching fails when the parent has no console, for example after a start from the desktop;
    // the streams then stay as they were.
    if ((hasOut && hasErr) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Each stream is reopened on its own: with output piped and no error stream, only the errors
    // go to the console. Clearing the state matters because a C++ stream that failed earlier drops
    // all later output.
    if (!hasOut && std::freopen("CONOUT$", "w", stdout) != nullptr)
        std::cout.clear();
    if (!hasErr && std::freopen("CONOUT$", "w", stderr) != nullptr)
        std::cerr.clear();
}

// Skips the program name and converts the rest to UTF-8, the form in which the shared option and
// command line code takes its strings.
std::vector<std::string> Arguments(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(WideToUtf8(argv[i]));
    return arguments;
}

}  // namespace

// Reads the options, then takes one of four paths: help or version text, the printer list, an
// unattended console run, or the window. The last two both run CKestrelApp and differ in the front
// end and message box they give it. Their exit code, or the one chosen for an exception, reaches
// the optional JSON line at the end; the other two paths return directly.
int wmain(int argc, wchar_t** argv)
{
    IgnoreBrokenPipes();
    InstallStopSignals();

    // Taken before the options are read, so the duration in the JSON line covers nearly the whole
    // run.
    const auto started = SystemClock().Now();
    const SProgramOptions options = ReadProgramOptions(Arguments(argc, argv));
    // Has to come before the first output, which for help and version follows shortly below.
    if (options.bUnattended || options.bJson || options.bHelp || options.bVersion || options.bList)
        AttachStandardStreams();
    CStringTable strings(UserInterfaceLanguage(), BuildConfig());
    SInstallOutcome outcome;
    outcome.nVersionTo = VersionTextToHundredths(strings.Load(IDS_FIRMWARE_VERSION).value_or(""));

    int exitCode = KestrelExitCode::BAD_PARAMETER;
    // Returns before any settings, lock or port is touched, so these texts can be had while
    // another installer runs. Help wins when both are asked for.
    if (options.bHelp || options.bVersion) {
        return WriteStandardOutput(options.bHelp ? UsageText(strings) : VersionText(strings))
                   ? KestrelExitCode::SUCCEEDED
                   : KestrelExitCode::CANCELED;
    } else {
        // Static: the ports' default context refers to them, and the process-wide updater, made
        // later, may still close its port when it is destroyed at exit.
        static const CFileSettings userSettings(UserSettingsPath());
        static const CBuildConfigSettings defaultSettings(BuildConfig());
        // Refers to the two objects above, so it is made after them and destroyed before them.
        static const CLayeredSettings settings(userSettings, defaultSettings);
        // Both contexts are set before the port-making functions below can be called, since ports
        // take their default context from here.
        InstallWin32NetworkContext(settings);
        InstallWin32UsbContext(settings);

        SStatusCounters counters;
        // The values are matched by position and must keep the order of the structure's fields.
        // The outcome is passed by address because it is read again after the run, for the exit
        // code and the JSON line. reportStop is assigned further down, once it is known where its
        // text should go.
        SKestrelContext context{
            strings,
            SystemClock(),
            CUpdater::GetInstance(),
            EmbeddedResources(),
            [](int variant, std::uint32_t netAddress) { return CreateNetworkPort(variant, netAddress); },
            [](std::int32_t portType) { return CreateUSBPort(portType); },
            ReadDeviceList,
            counters,
            &outcome,
            [] { return StopRequested(); },
            {},
        };
        CNamedMutexInstanceLock lock;
        try {
            // Tested before the unattended option, so a list request wins over it.
            if (options.bList) {
                // The printers this build would take; nothing installed.
                CConsoleFrontEnd frontEnd(context, std::cerr);
                CNotingMessageBox box(frontEnd, outcome);
                return RunPrinterList(context, lock, box, options.bJson);
            }
            if (options.bUnattended) {
                // Serves as both the message display and the dialog. It writes to standard error,
                // which keeps its lines apart from the JSON line on standard output.
                CConsoleFrontEnd frontEnd(context, std::cerr);
                context.reportStop = [&frontEnd](const std::string& text) { frontEnd.WriteLine("error", text); };
                CNotingMessageBox box(frontEnd, outcome);
                InstallWin32QX70PortContext(box, strings.Language());
                CKestrelApp app(lock, box, strings, StartNetworkStack, frontEnd,
                                [&frontEnd](const std::string& text) { frontEnd.WriteLine("error", text); });
                // The returned value is not needed: it is false on every path, and the result is
                // read through ExitInstance.
                app.InitInstance(options.commandLine);
                exitCode = app.ExitInstance();
            } else {
                context.reportStop = WriteErrorLine;
                CWin32MessageBox systemBox(strings.Load(IDS_APP_TITLE).value_or(""));
                // Each object here refers to ones declared before it, so this order also keeps
                // them alive until their users are destroyed.
                CNotingMessageBox box(systemBox, outcome);
                InstallWin32QX70PortContext(box, strings.Language());
                CWin32FrontEnd frontEnd(context, box, systemBox);
                CKestrelApp app(lock, box, strings, StartNetworkStack, frontEnd, WriteErrorLine);
                app.InitInstance(options.commandLine);
                exitCode = app.ExitInstance();
            }
            CUpdater::GetInstance().DetachPort();
        } catch (const std::exception& error) {
            WriteErrorLine(std::string("unexpected failure: ") + error.what());
            // Once bytes have gone out, the run counts as a failed installation; with nBytesSent
            // still 0 it ends as FATAL_ERROR, the code for a run that could not start.
            exitCode = outcome.nBytesSent > 0 ? KestrelExitCode::INSTALL_FAILED : KestrelExitCode::FATAL_ERROR;
        }
    }

    if (options.bJson) {
        // Stored only now, so that the line carries the final code, including one set by the
        // exception handler above.
        outcome.nExitCode = exitCode;
        const std::chrono::duration<double> taken = SystemClock().Now() - started;
        std::cout << OutcomeJson(outcome, taken.count()) << std::endl;
    }
    return exitCode;
}
