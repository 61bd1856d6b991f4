#pragma once
// The kernel's USB printer driver (usblp): its devices listed from sysfs (the class entries
// usbmisc/lpN and the USB device above each for vendor id, product id and serial), its nodes
// usb/lpN opened read-write, the device-ID ioctl and plain writes. Only open, read, write, ioctl
// and close touch the nodes, so that an emulated device (umockdev) catches every call.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/usb_printer_devices.h"

// Settings that move the sysfs and /dev roots (for tests and emulated devices).
inline constexpr const char* kUsbSysfsRootSetting = "UsbSysfsRoot";
inline constexpr const char* kUsbDeviceRootSetting = "UsbDeviceRoot";
inline constexpr const char* kDefaultUsbSysfsRoot = "/sys";
inline constexpr const char* kDefaultUsbDeviceRoot = "/dev";

// Size of the buffer of the device-ID ioctl, the two-byte length included.
inline constexpr std::size_t kUsbDeviceIdBufferSize = 1024;

class CLinuxUsbPrinterDevices : public IUsbPrinterDevices {
public:
    explicit CLinuxUsbPrinterDevices(std::string sysfsRoot = kDefaultUsbSysfsRoot,
                                     std::string deviceRoot = kDefaultUsbDeviceRoot)
        : m_strSysfsRoot(std::move(sysfsRoot)), m_strDeviceRoot(std::move(deviceRoot))
    {
    }

    // The entries lpN of <sysfs>/class/usbmisc, by N, whose USB device (the nearest folder above
    // the entry's target with idVendor and idProduct) can be read. Others are left out.
    std::vector<SUsbPrinterDevice> Enumerate() override;
    // Opens <dev>/usb/<node> for reading and writing.
    UsbHandle Open(const SUsbPrinterDevice& device, int* error = nullptr) override;
    SUsbIoResult ReadDeviceId(UsbHandle handle, std::uint8_t* buffer, std::size_t capacity) override;
    SUsbIoResult Write(UsbHandle handle, const std::uint8_t* data, std::size_t count) override;
    void Close(UsbHandle handle) override;

    // The node's path for a device.
    std::string NodePath(const SUsbPrinterDevice& device) const;

private:
    std::string m_strSysfsRoot;
    std::string m_strDeviceRoot;
};

// The ID bytes of a device-ID ioctl reply: the 16-bit big-endian length at its start counts
// itself, so the ID is the bytes after it up to that length, never beyond the reply's `size`.
// Copies at most `capacity` of them to `out`; returns how many it copied.
std::size_t DeviceIdFromIoctlReply(const std::uint8_t* reply, std::size_t size, std::uint8_t* out,
                                   std::size_t capacity);
