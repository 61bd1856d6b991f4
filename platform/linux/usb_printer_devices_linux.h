#pragma once
// The kernel's USB printer driver (usblp): its devices listed from sysfs (the class entries
// usbmisc/lpN and the USB device above each for vendor id, product id and serial), its nodes
// usb/lpN opened read-write, the device-ID ioctl and plain writes. Only open, read, write, ioctl
// and close touch the nodes, so that an emulated device (umockdev) catches every call.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/usb_printer_devices.h"

// Settings that move the sysfs and /dev roots (for tests and emulated devices).
inline constexpr const char* kUsbSysfsRootSetting = "UsbSysfsRoot";
inline constexpr const char* kUsbDeviceRootSetting = "UsbDeviceRoot";
inline constexpr const char* kDefaultUsbSysfsRoot = "/sys";
inline constexpr const char* kDefaultUsbDeviceRoot = "/dev";

// How long one write may wait for the printer to take data before it fails with ETIMEDOUT. The
// kernel's driver waits for ever on a printer that stops taking data.
inline constexpr std::chrono::milliseconds kDefaultUsbWriteTimeLimit{10000};

// Size of the buffer of the device-ID ioctl, the two-byte length included.
inline constexpr std::size_t kUsbDeviceIdBufferSize = 1024;

class CLinuxUsbPrinterDevices : public IUsbPrinterDevices {
public:
    explicit CLinuxUsbPrinterDevices(std::string sysfsRoot = kDefaultUsbSysfsRoot,
                                     std::string deviceRoot = kDefaultUsbDeviceRoot)
        : m_strSysfsRoot(std::move(sysfsRoot)), m_strDeviceRoot(std::move(deviceRoot))
    {
    }

    // Bounds every write: one that waits longer than `limit` for the printer fails with
    // ETIMEDOUT, and one that waits while `stopRequested` says true fails with EINTR at once.
    void SetWriteLimits(std::chrono::milliseconds limit, std::function<bool()> stopRequested)
    {
        m_writeLimit = limit;
        m_stopRequested = std::move(stopRequested);
    }

    // The entries lpN of <sysfs>/class/usbmisc, by N, whose USB device (the nearest folder above
    // the entry's target with idVendor and idProduct) can be read. Others are left out.
    std::vector<SUsbPrinterDevice> Enumerate() override;
    // Opens <dev>/usb/<node> for reading and writing.
    UsbHandle Open(const SUsbPrinterDevice& device, int* error = nullptr) override;
    SUsbIoResult ReadDeviceId(UsbHandle handle, std::uint8_t* buffer, std::size_t capacity) override;
    // One write, bounded as SetWriteLimits says. While it waits only SIGINT, SIGTERM (where the
    // caller had them unblocked) and the wake-up of its own watch may interrupt it: the driver
    // has the bytes of an interrupted write in flight, so such a write cannot be repeated.
    SUsbIoResult Write(UsbHandle handle, const std::uint8_t* data, std::size_t count) override;
    void Close(UsbHandle handle) override;

    // The node's path for a device.
    std::string NodePath(const SUsbPrinterDevice& device) const override;

private:
    std::string m_strSysfsRoot;
    std::string m_strDeviceRoot;
    std::chrono::milliseconds m_writeLimit = kDefaultUsbWriteTimeLimit;
    std::function<bool()> m_stopRequested;
};

// The ID bytes of a device-ID ioctl reply: the 16-bit big-endian length at its start counts
// itself, so the ID is the bytes after it up to that length, never beyond the reply's `size`.
// Copies at most `capacity` of them to `out`; returns how many it copied.
std::size_t DeviceIdFromIoctlReply(const std::uint8_t* reply, std::size_t size, std::uint8_t* out,
                                   std::size_t capacity);
