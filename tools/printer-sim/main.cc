// qx70-printer-sim: a simulated QX-70 network printer on a loopback address.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "config/build_config.h"
#include "config/build_strings.h"
#include "base/clock.h"
#include "platform/linux/settings_linux.h"
#include "platform/settings.h"
#include "ports/port_settings.h"
#include "tools/printer-sim/sim_log.h"
#include "tools/printer-sim/sim_net.h"
#include "tools/printer-sim/sim_options.h"
#include "tools/printer-sim/sim_printer.h"
#include "tools/printer-sim/sim_services.h"

namespace {

// Runs a simulated printer that serves LPR, two boot packet ports, an image data port and SNMP,
// each in a thread of its own over one shared CSimPrinter and log. main reads options and settings
// and binds every socket before it starts a thread, so a port that cannot be bound ends the
// program before any service runs. It then ticks the printer until SIGINT or SIGTERM, ends the
// services through a pipe and joins them. Bad options exit with 2, failed set-up with 1 through
// Fail, an ordinary stop with 0.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "qx70-printer-sim: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    SSimOptions options;
    std::string error;
    if (!ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "qx70-printer-sim: %s\nTry 'qx70-printer-sim --help' for more information.\n",
                     error.c_str());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(SimUsage().c_str(), stdout);
        return 0;
    }

    const SBuildConfig& config = BuildConfig();
    CFileSettings user(UserSettingsPath());
    CBuildConfigSettings defaults(config);
    CLayeredSettings settings(user, defaults);
    options.printer.strFirstOpenCode = SettingText(settings, kFirstOpenCodeSetting);
    options.printer.strSecondOpenCode = SettingText(settings, kSecondOpenCodeSetting);
    // A model code or community given as an option wins over the configured one; the two open
    // codes come from the settings alone.
    options.printer.nModelCode = options.modelCode.value_or(GetBuildModelCode(config));
    std::string community = options.community.value_or(SettingText(settings, kSnmpReadCommunitySetting));

    CSimLog log;
    if (!options.strLogPath.empty() && !log.OpenFile(options.strLogPath, error))
        return Fail(error);

    // Signals are taken by the main thread alone, so every service thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // sigtimedwait below needs these signals blocked; unblocked, their default action would end
    // the process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // A ready file left by an earlier run must not announce this one before it listens.
    if (!options.strReadyFile.empty())
        std::remove(options.strReadyFile.c_str());
    const std::uint32_t address = options.dwNetAddress;
    CSimSocket lpr;
    // With LPR switched off, lpr stays closed, and the IsOpen test further down then starts no
    // thread for it.
    if (options.bLpr && !(lpr = BindService(address, 515, false, "lpr", error)).IsOpen())
        return Fail(error + " (--no-lpr runs without the LPR service)");
    CSimSocket boot9101 = BindService(address, 9101, false, "boot packet", error);
    if (!boot9101.IsOpen())
        return Fail(error);
    CSimSocket boot9500 = BindService(address, 9500, false, "boot packet", error);
    if (!boot9500.IsOpen())
        return Fail(error);
    CSimSocket data9100 = BindService(address, 9100, false, "image data", error);
    if (!data9100.IsOpen())
        return Fail(error);
    CSimSocket snmp = BindService(address, options.nSnmpPort, true, "snmp", error);
    if (!snmp.IsOpen())
        return Fail(error);

    // Nothing is written to this pipe: the services are given its read end, and closing the write
    // end is the signal to stop.
    int stopPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        return Fail(std::string("cannot create a pipe: ") + std::strerror(errno));
    const int stopFd = stopPipe[0];

    CSimPrinter printer(options.printer, log, SystemClock());
    log.Line("printer " + options.printer.strModel + ", version " + FormatVersion(options.printer.nVersion) +
             ", mode " + (options.printer.bStartInIpl ? "IPL" : "NORMAL") + ", identification \"" +
             printer.IdentificationText() + "\"");

    // The lambdas capture by reference, so the sockets, printer and log must outlive the threads;
    // the joins at the end see to that.
    std::vector<std::thread> services;
    if (lpr.IsOpen()) {
        services.emplace_back([&] { ServeLpr(lpr, stopFd, printer, log, options.lprFault, options.lprIdleLimit); });
        log.Line("listening on " + options.strAddress + ":515/tcp (lpr)");
    }
    services.emplace_back([&] { ServeBootPort(boot9101, stopFd, printer, log, 9101); });
    services.emplace_back([&] { ServeBootPort(boot9500, stopFd, printer, log, 9500); });
    services.emplace_back([&] { ServeDataPort(data9100, stopFd, printer, log); });
    services.emplace_back([&] { ServeSnmp(snmp, stopFd, printer, log, community); });
    log.Line("listening on " + options.strAddress + ":9101/tcp, :9500/tcp (boot packet), :9100/tcp (image data), :" +
             std::to_string(options.nSnmpPort) + "/udp (snmp)");

    bool readyWritten = false;
    if (!options.strReadyFile.empty()) {
        std::string temp = options.strReadyFile + ".part";
        // The stream is a temporary, closed at the end of this statement, so the process id is
        // written out before the rename. The rename makes the ready file appear in one step, never
        // half written.
        std::ofstream(temp) << ::getpid() << "\n";
        readyWritten = std::rename(temp.c_str(), options.strReadyFile.c_str()) == 0;
        if (!readyWritten)
            log.Line("cannot write the ready file " + options.strReadyFile + ": " + std::strerror(errno));
    }

    int signal = 0;
    for (;;) {
        timespec tick{0, 100'000'000};
        // Returns -1 when 100 ms pass without a signal, so the printer is ticked about ten times a
        // second.
        signal = ::sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM)
            break;
        printer.Tick();
    }
    log.Line(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    ::close(stopPipe[1]);  // every wait of the services sees the hang-up and returns
    // Joined before stopFd is closed, since the services wait on it until they return.
    for (std::thread& service : services)
        service.join();
    ::close(stopFd);
    // Only a file that this run put in place is removed.
    if (readyWritten)
        std::remove(options.strReadyFile.c_str());
    log.Line("stopped");
    return 0;
}
