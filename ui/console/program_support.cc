#include "ui/console/program_support.h"

#include <iostream>

#include "config/build_config.h"
#include "config/build_strings.h"
#include "discovery/device_list.h"
#include "discovery/device_list_file.h"
#include "ui/console/console_front_end.h"

void PrintUsage(const CStringTable& strings)
{
    const std::string series = strings.Load(IDS_SERIES_NAME).value_or("");
    const std::string version = strings.Load(IDS_FIRMWARE_VERSION).value_or("");
    const std::string models = strings.Load(IDS_MODEL_NAMES).value_or("");
    std::cout << "Usage: QX70Firm200 [-i ADDRESS | -u PORT] [--unattended] [--json]\n"
              << "Installs firmware " << version << " on a " << series << " printer (" << models << ").\n\n"
              << "  -i ADDRESS     the printer's IPv4 address (network connection)\n"
              << "  -u PORT        the printer's USB port (USB connection)\n"
              << "  --unattended   run without a window: take the given or first printer, install,\n"
              << "                 and report on standard error; without -i or -u and without a\n"
              << "                 printer in the RIP list it ends as Cancel would\n"
              << "  --json         print the outcome as one JSON object on standard output\n"
              << "  --help         show this text\n\n"
              << "Exit status: 0 installed, 1 cancelled, 2 another installer is running,\n"
              << "3 bad command line, 4 installation failed, 5 the installer cannot start.\n";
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
