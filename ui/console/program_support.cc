/*
 * Makes the help and version texts from the build's string table, writes results and error lines
 * to the standard streams, and reads the device list file. Strings absent from the table are
 * replaced by an empty text or a placeholder, so both texts can still be made. WriteStandardOutput
 * reports its own failure through WriteErrorLine, and callers need only act on its result.
 */
#include "ui/console/program_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "qx70_version.h"
#include "usage/QX70Firm200_usage.h"

#include "app/command_line.h"
#include "config/build_config.h"
#include "config/build_strings.h"
#include "discovery/device_list.h"
#include "discovery/device_list_file.h"
#include "ui/console/console_front_end.h"

namespace {

std::string KindName(const CStringTable& strings)
{
    // The configured text is turned into a port type and back, so what is shown is PortTypeName's
    // spelling.
    const std::string_view name = PortTypeName(PortTypeFromName(strings.Load(IDS_PORT_TYPE).value_or("")));
    return name.empty() ? std::string("unknown") : std::string(name);
}

}  // namespace

std::string UsageText(const CStringTable& strings)
{
    const std::string series = strings.Load(IDS_SERIES_NAME).value_or("");
    const std::string version = strings.Load(IDS_FIRMWARE_VERSION).value_or("");
    const std::string models = strings.Load(IDS_MODEL_NAMES).value_or("");
    // This one flag picks the switch, the printer note and the option section, which keeps the
    // three in agreement.
    const bool usb = TakesUsbSwitch(strings);
    return std::string("Usage: QX70Firm200 [--unattended] [--json] [") + (usb ? "-u PORT" : "-i ADDRESS") + "]\n" +
           "       QX70Firm200 --list [--json]\n"
           "       QX70Firm200 --version | --help\n"
           "Installs firmware " +
           version + " on a " + series + " printer (" + models + ").\n" + "This build's connection kind is " +
           KindName(strings) + (usb ? " (USB printers)" : " (network printers)") + ".\n\nOptions:\n" +
           FormatUsage(kUsage_QX70Firm200, "options", usb ? "usb" : "network", 15) +
           "\nExit status: 0 installed, 1 cancelled, 2 another installer is running,\n"
           "3 bad command line, 4 installation failed, 5 the installer cannot start.\n";
}

std::string VersionText(const CStringTable& strings)
{
    return std::string("QX70Firm200 ") + QX70_VERSION + "\nconnection kind: " + KindName(strings) +
           "\nfirmware: " + strings.Load(IDS_FIRMWARE_VERSION).value_or("---") + "\n";
}

bool WriteStandardOutput(const std::string& text)
{
    // Earlier output is flushed before errno is reset, so an error seen below belongs to this
    // text.
    std::fflush(stdout);
    errno = 0;
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    // fwrite may only fill the buffer, and a full disk then shows up at the flush; both results
    // count.
    const bool flushed = std::fflush(stdout) == 0;
    // Saved at once, since later calls may change errno.
    const int error = errno;
    if (written == text.size() && flushed)
        return true;
    // A caller that stopped reading has chosen to drop the rest; the outcome stands.
    if (error == EPIPE)
        return true;
    WriteErrorLine(std::string("cannot write standard output: ") + (error ? std::strerror(error) : "write error"));
    std::clearerr(stdout);
    return false;
}

int ReadDeviceList(CPortInfoList& list)
{
    CDeviceListFile file;
    return static_cast<int>(ParseDeviceList(ReadUtf8TextFile(file.GetFilePath()), list));
}

void WriteErrorLine(const std::string& text)
{
    std::cerr << "QX70Firm200: error: " << ConsoleLine(text) << std::endl;
}
