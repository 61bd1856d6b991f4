// qx70-usb-sim.exe: the simulated QX-70 USB printer behind the controller library's simulator
// transport on Windows. The same printer model and shared-memory face as on Linux, with the
// memory and the nine events as named objects of the session; it serves until Ctrl+C or
// Ctrl+Break, or until its console closes. The emulated USB bus (--usb) is a Linux face.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/clock.h"
#include "config/build_config.h"
#include "config/build_strings.h"
#include "platform/settings.h"
#include "platform/win32/settings_win32.h"
#include "ports/port_settings.h"
#include "tools/printer-sim/sim_log.h"
#include "tools/usb-sim/sim_memory_face.h"
#include "tools/usb-sim/usb_printer_model.h"
#include "tools/usb-sim/usb_printer_readouts.h"
#include "tools/usb-sim/usb_sim_options.h"

namespace {

HANDLE g_hStop = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD)
{
    ::SetEvent(g_hStop);
    return TRUE;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "qx70-usb-sim: %s\n", message.c_str());
    return 1;
}

// As on Linux: the firmware's version and model from the command line, the access codes from the
// installer's settings. Secrets stay in memory only.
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
        std::fputs(UsbSimUsage(false).c_str(), stdout);
        return 0;
    }
    if (options.bUsb)
        return Fail("--usb is not available on Windows (the emulated USB world is a Linux face)");
    FillFirmware(options);

    g_hStop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!g_hStop)
        return Fail("cannot create the stop event");
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    // The log goes to standard error (CSimLog's default is standard output, which carries only
    // the ready line).
    CSimLog log;
    CSimLog quiet;
    log.UseStandardError();
    if (!quiet.OpenFile("NUL", error))
        return Fail(error);
    CSimLog& used = options.bQuiet ? quiet : log;

    CUsbPrinterReadouts readouts(options.readouts, used);
    CUsbPrinterModel printer(options.printer, used, SystemClock());
    readouts.Install(printer);
    used.Line("printer " + options.printer.firmware.strModel + " \"" + options.memory.strPrinterName + "\", serial " +
              options.printer.strSerial + ", identification \"" + printer.DeviceId() + "\"");
    printer.StartTicker();
    CSimMemoryFace memory(printer, used, options.memory);
    if (!memory.Start(error))
        return Fail(error);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    ::WaitForSingleObject(g_hStop, INFINITE);
    used.Line("stopping");
    memory.Stop();
    used.Line("stopped");
    return 0;
}
