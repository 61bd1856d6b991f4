#include <fcntl.h>
#include <grp.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/usb_device_access_check.h"

namespace {

// bInterfaceNumber, which sysfs writes in hexadecimal: its value, -1 when it is none.
int InterfaceNumber(const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 16);
    return end != text.c_str() && *end == '\0' && value >= 0 && value < 256 ? static_cast<int>(value) : -1;
}

// A sysfs number such as busnum: its decimal value, 0 when it is none.
int PositiveNumber(const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && value > 0 && value < 100000 ? static_cast<int>(value) : 0;
}

std::string ReadLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string UserName(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// The driver the kernel has bound to interface `number` of the device at `node`: "usbfs" while a
// program holds it through libusb; "" when none or when the node does not open for writing
// (usbfs takes no request from a descriptor opened for reading only).
std::string BoundDriver(const std::string& node, int number)
{
    const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return {};
    usbdevfs_getdriver driver{};
    driver.interface = static_cast<unsigned>(number);
    const bool known = ioctl(fd, USBDEVFS_GETDRIVER, &driver) == 0;
    close(fd);
    driver.driver[sizeof driver.driver - 1] = '\0';
    return known ? driver.driver : "";
}

}  // namespace

std::vector<std::string> UsbPrinterAccessProblems(const std::string& sysRoot, const std::string& devRoot)
{
    std::vector<std::string> problems;
    std::error_code error;
    const std::filesystem::path devices = std::filesystem::path(sysRoot) / "bus/usb/devices";
    for (const auto& entry : std::filesystem::directory_iterator(devices, error)) {
        // Interfaces are named BUS-PORT:CONFIG.INTERFACE; the device is the part before ':'.
        const std::string name = entry.path().filename().string();
        const std::size_t colon = name.find(':');
        if (colon == std::string::npos || ReadLine(entry.path() / "bInterfaceClass") != "07")
            continue;
        const std::filesystem::path device = devices / name.substr(0, colon);
        const int bus = PositiveNumber(ReadLine(device / "busnum"));
        const int number = PositiveNumber(ReadLine(device / "devnum"));
        if (bus <= 0 || number <= 0)
            continue;
        char node[64];
        std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", bus, number);
        const std::string path = devRoot + node;
        if (access(path.c_str(), R_OK | W_OK) == 0) {
            // Another program's claim makes the controller library's claim fail as busy.
            const int interfaceNumber = InterfaceNumber(ReadLine(entry.path() / "bInterfaceNumber"));
            if (BoundDriver(path, interfaceNumber) == "usbfs")
                problems.push_back("the printer's USB device /dev" + std::string(node) +
                                   " is busy: another program has claimed it (a print job through the CUPS usb "
                                   "backend, or another installer or qx70ctl): let it end or stop it, then try again");
            continue;
        }
        if (errno != EACCES && errno != EPERM)
            continue;
        struct stat status {};
        std::string owner;
        if (stat(path.c_str(), &status) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            owner = " (" + UserName(status.st_uid) + ":" + GroupName(status.st_gid) + ", mode " + mode + ")";
        }
        problems.push_back("permission denied on the printer's USB device /dev" + std::string(node) + owner +
                           ": install the udev rule 70-vantor-qx70.rules (see the README) or join group lp "
                           "(sudo usermod -aG lp $USER, then log in again)");
    }
    return problems;
}
