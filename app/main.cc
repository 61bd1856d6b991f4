// QX70Firm200: the QX-70 firmware installer.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "config/build_config.h"
#include "config/build_strings.h"
#include "config/exit_code.h"
#include "app/kestrel_app.h"
#include "config/messages.h"
#include "app/program_options.h"
#include "device/updater.h"
#include "discovery/device_list.h"
#include "discovery/device_list_file.h"
#include "base/clock.h"
#include "platform/linux/instance_lock_linux.h"
#include "app/network_context_linux.h"
#include "platform/linux/process_signals_linux.h"
#include "app/qx70_port_context_linux.h"
#include "app/usb_context_linux.h"
#include "platform/linux/settings_linux.h"
#include "platform/network_stack.h"
#include "platform/resources.h"
#include "ports/port_factory.h"
#include "ports/port_settings.h"
#include "ui/console/console_front_end.h"
#include "ui/console/outcome_json.h"
#include "ui/console/printer_list.h"
#include "ui/console/program_support.h"
#include "ui/kestrel_context.h"
#include "app/linux/window_front_end.h"

int main(int argc, char** argv)
{
    // A caller that stops reading our output must not end an installation midway: failed writes
    // are dropped and the exit code stays the outcome's.
    IgnoreBrokenPipes();
    InstallStopSignals();

    const auto started = SystemClock().Now();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const SProgramOptions options = ReadProgramOptions(arguments);
    CStringTable strings(LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")),
                         BuildConfig());
    SInstallOutcome outcome;
    outcome.nVersionTo = VersionTextToHundredths(strings.Load(IDS_FIRMWARE_VERSION).value_or(""));

    int exitCode = KestrelExitCode::BAD_PARAMETER;
    if (options.bHelp || options.bVersion) {
        exitCode = WriteStandardOutput(options.bHelp ? UsageText(strings) : VersionText(strings))
                       ? KestrelExitCode::SUCCEEDED
                       : KestrelExitCode::CANCELED;
        return exitCode;
    } else {
        // Static: the ports' default context refers to them, and the process-wide updater, made
        // later, may still close its port when it is destroyed at exit.
        static const CFileSettings userSettings(UserSettingsPath());
        static const CBuildConfigSettings defaultSettings(BuildConfig());
        static const CLayeredSettings settings(userSettings, defaultSettings);
        ReportUnusableSettings(settings, CFileSettings::ReportOnStandardError);
        InstallLinuxNetworkContext(settings);
        InstallLinuxUsbContext(settings);

        SStatusCounters counters;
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
        CFlockInstanceLock lock;
        try {
            if (options.bList) {
                // The printers this build would take; nothing installed. Another installer's
                // run is not disturbed by this one's identification requests.
                CConsoleFrontEnd frontEnd(context, std::cerr);
                CNotingMessageBox box(frontEnd, outcome);
                InstallLinuxQX70PortContext(box, strings.Language());
                return RunPrinterList(context, lock, box, options.bJson);
            }
            if (options.bUnattended) {
                CConsoleFrontEnd frontEnd(context, std::cerr);
                context.reportStop = [&frontEnd](const std::string& text) { frontEnd.WriteLine("error", text); };
                CNotingMessageBox box(frontEnd, outcome);
                InstallLinuxQX70PortContext(box, strings.Language());
                CKestrelApp app(lock, box, strings, StartNetworkStack, frontEnd,
                                [&frontEnd](const std::string& text) { frontEnd.WriteLine("error", text); });
                app.InitInstance(options.commandLine);
                exitCode = app.ExitInstance();
                // The port may still show a file error when it closes: while its message box lives.
                CUpdater::GetInstance().DetachPort();
            } else {
                context.reportStop = WriteErrorLine;
                CWindowFrontEnd frontEnd(argc, argv, strings, context);
                CNotingMessageBox box(frontEnd, outcome);
                InstallLinuxQX70PortContext(box, strings.Language());
                CKestrelApp app(lock, box, strings, StartNetworkStack, frontEnd, WriteErrorLine);
                app.InitInstance(options.commandLine);
                exitCode = app.ExitInstance();
                // The port may still show a file error when it closes: while its message box lives.
                CUpdater::GetInstance().DetachPort();
            }
        } catch (const std::exception& error) {
            // The last resort: every run ends with one of its exit codes and its outcome line.
            WriteErrorLine(std::string("unexpected failure: ") + error.what());
            exitCode = outcome.nBytesSent > 0 ? KestrelExitCode::INSTALL_FAILED : KestrelExitCode::FATAL_ERROR;
        }
    }

    if (options.bJson) {
        outcome.nExitCode = exitCode;
        const std::chrono::duration<double> taken = SystemClock().Now() - started;
        // A line that cannot be written must not leave a success behind it.
        if (!WriteStandardOutput(OutcomeJson(outcome, taken.count()) + "\n") && exitCode == KestrelExitCode::SUCCEEDED)
            exitCode = KestrelExitCode::CANCELED;
    }
    return exitCode;
}
