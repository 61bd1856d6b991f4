// qx70-usb-sim: a simulated QX-70 USB printer behind the controller library's simulator transport
// and, with --usb, on an emulated USB bus.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config/build_config.h"
#include "config/build_strings.h"
#include "base/clock.h"
#include "platform/linux/settings_linux.h"
#include "platform/settings.h"
#include "controller/transport/shared_object_name.h"
#include "ports/port_settings.h"
#include "tools/printer-sim/sim_log.h"
#include "tools/usb-sim/sim_memory_face.h"
#include "tools/usb-sim/usb_printer_model.h"
#include "tools/usb-sim/usb_printer_readouts.h"
#include "tools/usb-sim/usb_sim_options.h"
#if __has_include("tools/usb-sim/umockdev_world.h")
#include "tools/usb-sim/umockdev_world.h"
#define QX70_USB_SIM_HAS_EMULATED_USB 1
#endif

namespace {
#ifdef QX70_USB_SIM_HAS_EMULATED_USB
constexpr bool kEmulatedUsb = true;
#else
constexpr bool kEmulatedUsb = false;
#endif
}  // namespace

namespace {

// Names to take back if another process cuts the shared memory short under a serving thread
// anyway (between its size check and its access): the fault then ends the program with a message,
// and the next start finds nothing in its way.
constexpr int kMaxObjectNames = 2 + simmem::kEventCount;
char g_objectNames[kMaxObjectNames][256];
int g_objectNameCount = 0;

void OnBusError(int)
{
    static const char message[] = "qx70-usb-sim: the shared memory was made smaller by another process; stopping\n";
    ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    for (int i = 0; i < g_objectNameCount; ++i)
        ::shm_unlink(g_objectNames[i]);
    ::_exit(1);
}

void KeepObjectName(const std::string& name)
{
    if (g_objectNameCount < kMaxObjectNames && name.size() < sizeof g_objectNames[0])
        std::snprintf(g_objectNames[g_objectNameCount++], sizeof g_objectNames[0], "%s", name.c_str());
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "qx70-usb-sim: %s\n", message.c_str());
    return 1;
}

// Where this printer's firmware comes from: its version and model from the command line, the
// image it would accept checked against the build's model code, the access codes from the
// installer's settings (as the network printer takes them). Secrets stay in memory only.
void FillFirmware(SUsbSimOptions& options)
{
    const SBuildConfig& config = BuildConfig();
    CFileSettings user(UserSettingsPath());
    CBuildConfigSettings defaults(config);
    CLayeredSettings settings(user, defaults);
    options.printer.firmware.strFirstOpenCode = SettingText(settings, kFirstOpenCodeSetting);
    options.printer.firmware.strSecondOpenCode = SettingText(settings, kSecondOpenCodeSetting);
    options.printer.firmware.nModelCode = options.modelCode.value_or(GetBuildModelCode(config));
}

}  // namespace

int main(int argc, char** argv)
{
    SUsbSimOptions options;
    std::string error;
    if (!ParseUsbSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "qx70-usb-sim: %s\nTry 'qx70-usb-sim --help' for more information.\n", error.c_str());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(UsbSimUsage(kEmulatedUsb).c_str(), stdout);
        return 0;
    }
#ifndef QX70_USB_SIM_HAS_EMULATED_USB
    if (options.bUsb)
        return Fail("--usb is not available in this build (no emulated USB world)");
#else
    // The world's bus changes reach hotplug listeners only from a process under the umockdev
    // preload: start again with it before any thread exists.
    if (options.bUsb)
        ReexecWithUmockdevPreload(argv);
#endif
    FillFirmware(options);

    // The log goes to standard error; standard output carries only the ready line. The log writes
    // through the inherited descriptor, never a new open of /dev/stderr: inside the emulated world
    // such an open passes through the emulation's wrappers and loses the append mode, so the
    // simulator overwrote what the installer and the road wrote into the same file. Every writer
    // of a redirected file appends.
    if (const int flags = ::fcntl(STDERR_FILENO, F_GETFL); flags >= 0)
        ::fcntl(STDERR_FILENO, F_SETFL, flags | O_APPEND);
    CSimLog log;
    CSimLog quiet;
    log.UseStandardError();
    if (!quiet.OpenFile("/dev/null", error))
        return Fail(error);

    // The serving threads inherit a mask without the stop signals: the main thread takes them,
    // and a thread of its own the plug signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t plugSignals;
    sigemptyset(&plugSignals);
    sigaddset(&plugSignals, SIGUSR1);
    sigaddset(&plugSignals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    pthread_sigmask(SIG_BLOCK, &plugSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    CUsbPrinterReadouts readouts(options.readouts, options.bQuiet ? quiet : log);
    CUsbPrinterModel printer(options.printer, options.bQuiet ? quiet : log, SystemClock());
    readouts.Install(printer);
    log.Line("printer " + options.printer.firmware.strModel + " \"" + options.memory.strPrinterName + "\", serial " +
             options.printer.strSerial + ", " + (options.printer.bBigEndian ? "other" : "host") +
             " byte order, identification \"" + printer.DeviceId() + "\"");
    printer.StartTicker();
    std::atomic<bool> stopPlug{false};
    std::thread plug([&] {
        while (!stopPlug) {
            timespec tick{0, 100'000'000};
            const int signal = ::sigtimedwait(&plugSignals, nullptr, &tick);
            if (signal == SIGUSR1 || signal == SIGUSR2)
                printer.SetPluggedIn(signal == SIGUSR2);
        }
    });
    CSimMemoryFace memory(printer, options.bQuiet ? quiet : log, options.memory);
    KeepObjectName(memory.MemoryName());
    for (const char* name : simmem::kEventNames)
        KeepObjectName(SharedObjectName(name));
    KeepObjectName(SharedObjectName("USB Simulator Events Lock"));
    struct sigaction busError {};
    busError.sa_handler = OnBusError;
    sigemptyset(&busError.sa_mask);
    ::sigaction(SIGBUS, &busError, nullptr);
    if (!memory.Start(error)) {
        stopPlug = true;
        plug.join();
        return Fail(error);
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    int status = 0;
    if (options.bUsb) {
#ifdef QX70_USB_SIM_HAS_EMULATED_USB
        pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
        SEmulatedUsbOptions usb;
        usb.serial = options.printer.strSerial;
        usb.manufacturer = options.strUsbManufacturer;
        usb.product = options.strUsbProduct;
        usb.usblpNode = !options.bNoKernelDriver;
        status = RunInEmulatedUsb(printer, usb, options.command);
        // A stop signal from now on waits until the objects are removed: the program ends anyway.
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        log.Line("command ended with status " + std::to_string(status));
#endif
    } else {
        int signal = 0;
        while (signal != SIGINT && signal != SIGTERM && !memory.Broken()) {
            timespec tick{0, 100'000'000};
            signal = ::sigtimedwait(&stopSignals, nullptr, &tick);
        }
        if (memory.Broken()) {
            log.Line("stopping (the shared memory was made smaller by another process)");
            status = 1;
        } else {
            log.Line(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
        }
    }
    memory.Stop();
    stopPlug = true;
    plug.join();
    log.Line("stopped");
    return status;
}
