#include "tools/usb-sim/usb_sim_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "config/build_strings.h"

namespace {

// Accepts digits only, so signs, blanks and units are refused. Nine digits give at most 999999999,
// which fits a 32-bit long, so strtol cannot overflow and needs no errno test. Zero passes; on
// failure value is left untouched.
bool ReadMilliseconds(const std::string& text, std::chrono::milliseconds& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::chrono::milliseconds(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

// The digit limit also keeps the number below the int32 maximum of 2147483647. A caller that must
// refuse zero tests for it itself.
bool ReadInteger(const std::string& text, std::int32_t& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

bool ParseUsbSimOptions(const std::vector<std::string>& args, SUsbSimOptions& options, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        if (name == "--") {
            options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
            break;
        }
        std::optional<std::string> inlineValue;
        if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto flag = [&](bool& out) {
            if (inlineValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            out = true;
            return true;
        };
        auto milliseconds = [&](std::chrono::milliseconds& out) {
            std::string text;
            if (!value(text))
                return false;
            if (!ReadMilliseconds(text, out)) {
                error = "option " + name + " needs a number of milliseconds, not \"" + text + "\"";
                return false;
            }
            return true;
        };
        std::string text;
        bool ok = true;
        bool notConnected = false;
        if (name == "--help" || name == "-h") {
            ok = flag(options.bHelp);
        } else if (name == "--name") {
            ok = value(options.memory.strPrinterName);
            if (ok && (options.memory.strPrinterName.empty() || options.memory.strPrinterName.size() > 200)) {
                error = "the printer name must have 1 to 200 characters";
                ok = false;
            }
        } else if (name == "--model") {
            ok = value(options.printer.firmware.strModel);
        } else if (name == "--version") {
            ok = value(text);
            if (ok) {
                const std::int32_t version = VersionTextToHundredths(text);
                if (version <= 0 || text.find_first_not_of("0123456789.") != std::string::npos) {
                    error = "option --version needs a version such as 1.50, not \"" + text + "\"";
                    ok = false;
                }
                options.printer.firmware.nVersion = version;
            }
        } else if (name == "--serial") {
            ok = value(options.printer.strSerial);
        } else if (name == "--model-code") {
            std::int32_t code = 0;
            ok = value(text) && ReadInteger(text, code);
            if (ok)
                options.modelCode = code;
            else if (error.empty())
                error = "option --model-code needs a number, not \"" + text + "\"";
        } else if (name == "--other-byte-order") {
            ok = flag(options.printer.bBigEndian);
        } else if (name == "--never-acknowledge") {
            ok = flag(options.memory.bNeverAcknowledge);
        } else if (name == "--refuse-bulk") {
            ok = flag(options.printer.bRefuseBulk);
            options.memory.bRefuseBulk = options.printer.bRefuseBulk;
        } else if (name == "--empty-device-id") {
            ok = flag(options.printer.bEmptyDeviceId);
        } else if (name == "--not-connected") {
            ok = flag(notConnected);
            if (ok)
                options.printer.bConnected = false;
        } else if (name == "--answer-delay") {
            ok = milliseconds(options.printer.answerDelay);
        } else if (name == "--install-time") {
            ok = milliseconds(options.printer.firmware.installTime);
        } else if (name == "--restart-time") {
            ok = milliseconds(options.printer.restartTime);
        } else if (name == "--image-idle") {
            ok = milliseconds(options.printer.imageIdleTime);
        } else if (name == "--unplug-after") {
            std::int32_t bytes = 0;
            ok = value(text) && ReadInteger(text, bytes) && bytes > 0;
            if (ok)
                options.printer.nUnplugAfterImageBytes = static_cast<std::size_t>(bytes);
            else if (error.empty())
                error = "option --unplug-after needs a number of bytes, not \"" + text + "\"";
        } else if (name == "--start-in-update") {
            ok = flag(options.printer.firmware.bStartInIpl);
        } else if (name == "--save-image") {
            ok = value(options.printer.firmware.strSaveImagePath);
        } else if (name == "--quiet") {
            ok = flag(options.bQuiet);
        } else if (name == "--usb-manufacturer" || name == "--usb-product") {
            std::string& out = name == "--usb-manufacturer" ? options.strUsbManufacturer : options.strUsbProduct;
            ok = value(out);
            if (ok && (out.empty() || out.size() > 126 ||
                       std::any_of(out.begin(), out.end(), [](char c) { return c < 0x20 || c > 0x7E; }))) {
                error = "option " + name + " needs 1 to 126 printable ASCII characters";
                ok = false;
            }
        } else if (name == "--usb") {
            ok = flag(options.bUsb);
        } else if (name == "--no-kernel-driver") {
            ok = flag(options.bNoKernelDriver);
        } else if (name == "--vendor-device-id") {
            ok = flag(options.printer.bVendorDeviceId);
        } else if (IsUsbReadoutOption(name)) {
            ok = value(text) && ParseUsbReadoutOption(name, text, options.readouts, error);
        } else {
            error = "unknown option " + name;
            return false;
        }
        if (!ok)
            return false;
    }
    if (options.bNoKernelDriver && !options.bUsb) {
        error = "--no-kernel-driver needs --usb";
        return false;
    }
    if (!options.command.empty() && !options.bUsb) {
        error = "a command after -- needs --usb";
        return false;
    }
    if (options.bUsb && options.command.empty()) {
        error = "--usb needs a command: --usb -- COMMAND...";
        return false;
    }
    return true;
}

std::string UsbSimUsage(bool emulatedUsb)
{
    const std::string usb =
        emulatedUsb ? "  --usb -- COMMAND...   run COMMAND inside the emulated USB world; exits with its status\n"
                      "  --usb-manufacturer TEXT  the device's manufacturer string (default Vantor)\n"
                      "  --usb-product TEXT    the device's product string (default QX-70); the CUPS\n"
                      "                        address comes from the identification's MFG and MDL\n"
                      "  --no-kernel-driver    no kernel printer driver: no /dev/usb/lp0, the interface\n"
                      "                        left free (for Wine's USB bus driver on libusb)\n"
                    : "";
    return std::string(emulatedUsb ? "Usage: qx70-usb-sim [OPTION]... [--usb -- COMMAND [ARG]...]\n"
                                   : "Usage: qx70-usb-sim [OPTION]...\n") +
           "A simulated Vantor QX-70 USB printer. It serves the controller library's simulator\n"
           "transport (shared memory \"IPC Memory for NAME\" and its events; QX70_SIM_PREFIX prefixes\n"
           "their names) and, with --usb, runs COMMAND with the printer plugged into an emulated\n"
           "USB bus (umockdev: the usbfs device and /dev/usb/lp0). It prints \"ready\" on standard\n"
           "output once it serves, logs every request on standard error, and ends on SIGINT or\n"
           "SIGTERM, removing its shared objects.\n"
           "\n"
           "  --name NAME           printer name (default \"Vantor QX-70\")\n"
           "  --model MODEL         model name in the identification (default QX-70)\n"
           "  --version X.YY        firmware version before an update (default 1.50)\n"
           "  --serial SERIAL       USB serial number (default QX70SIM0001)\n"
           "  --model-code N        model code an image must carry (default: the build's)\n"
           "  --other-byte-order    a printer whose byte order is not the host's\n"
           "  --start-in-update     start in the update program, waiting for an image\n"
           "  --install-time MS     how long an accepted image installs (default 3000)\n"
           "  --restart-time MS     how long a restart keeps the printer off the bus (default 800)\n"
           "  --image-idle MS       a pause in print data this long ends an image (default 1000)\n"
           "  --save-image PATH     keep the last received image in PATH\n"
           "faults:\n"
           "  --never-acknowledge   take shared-memory requests but never acknowledge them\n"
           "  --refuse-bulk         refuse print data (flags bit 7)\n"
           "  --not-connected       stay off the bus (connected flag clear)\n"
           "  --empty-device-id     answer the device ID request with an empty identification\n"
           "  --answer-delay MS     stay busy this long after every request (slow answers)\n"
           "  --unplug-after BYTES  unplug once an image has brought this many bytes\n"
           "host-driver aids:\n"
           "  --vendor-device-id    also answer GET_DEVICE_ID as a vendor request (type 0xC1,\n"
           "                        request 0), for a host that passes no class requests\n"
           "SIGUSR1 unplugs the printer, SIGUSR2 plugs it in again.\n" +
           UsbReadoutUsage() + "\n" + usb +
           "  --quiet               log nothing but the start and the end (for timing runs)\n"
           "  --help                show this help\n"
           "The access codes are the installer's settings (FirstOpenCode, SecondOpenCode).\n";
}
