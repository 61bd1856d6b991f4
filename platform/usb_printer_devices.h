#pragma once
// The USB printer-class devices that the kernel's printer driver offers (one device node each),
// behind an interface that tests fake. Used by the USB printer-class port.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One USB printer-class device as the system lists it.
struct SUsbPrinterDevice {
    std::string m_strNode;  // what Open takes: the driver's node name, "lp0"
    std::uint16_t m_nVendorId = 0;
    std::uint16_t m_nProductId = 0;
    std::string m_strSerial;  // empty when the device reports none
};

// The device instance id of the device: "USB\VID_1F3C&PID_4A13\<serial>" (hexadecimal digits in
// upper case; the serial as the device reports it).
std::string UsbDeviceInstanceId(const SUsbPrinterDevice& device);

// The outcome of one device call: a byte count, or the errno and the name of the call that failed.
struct SUsbIoResult {
    std::size_t m_nCount = 0;    // bytes written or stored
    int m_nError = 0;            // errno of the failure; 0 on success
    const char* m_pszCall = "";  // the system call that failed, for diagnostics

    bool Ok() const { return m_nError == 0; }
    static SUsbIoResult Done(std::size_t count) { return {count, 0, ""}; }
    static SUsbIoResult Failed(int error, const char* call) { return {0, error, call}; }
};

// A handle of an opened device; kNoUsbHandle for none.
using UsbHandle = int;
inline constexpr UsbHandle kNoUsbHandle = -1;

class IUsbPrinterDevices {
public:
    virtual ~IUsbPrinterDevices() = default;

    // The devices present now, in a stable order (by the driver's node number). Nothing is kept
    // from one call to the next, so a device plugged in since the last call is listed.
    virtual std::vector<SUsbPrinterDevice> Enumerate() = 0;
    // Opens the device's node for reading and writing. The handle, or kNoUsbHandle with the
    // errno in `error` when not null.
    virtual UsbHandle Open(const SUsbPrinterDevice& device, int* error = nullptr) = 0;
    // Asks the device for its IEEE 1284 device ID and stores it, without the two-byte length the
    // driver puts before it, at the start of `buffer` (at most `capacity` bytes). The count is the
    // number of ID bytes stored; the rest of the buffer is left as it was.
    virtual SUsbIoResult ReadDeviceId(UsbHandle handle, std::uint8_t* buffer, std::size_t capacity) = 0;
    // One write of up to `count` bytes; the count is how many the device took (possibly fewer, or
    // none). An interrupted write fails with EINTR and took nothing.
    virtual SUsbIoResult Write(UsbHandle handle, const std::uint8_t* data, std::size_t count) = 0;
    // Closes the handle; kNoUsbHandle is ignored.
    virtual void Close(UsbHandle handle) = 0;
    // The device's node as a user finds it ("/dev/usb/lp0"), for messages.
    virtual std::string NodePath(const SUsbPrinterDevice& device) const { return device.m_strNode; }
};
