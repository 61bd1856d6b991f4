#pragma once
// The USB printer-class devices on Windows: the device interfaces of the classes that the
// registry's device-interface list (DeviceClasses) names for USB devices, found with the device
// setup interface (present interfaces only), each listed with its device path and the vendor id,
// product id and serial of the device instance that exposes it; so the device whose id the port
// checks is the one it opens. Opened with CreateFileW; the identification through
// IOCTL_PAR_QUERY_DEVICE_ID (the reply carries no length prefix), data through WriteFile. Every
// device call is bounded in time: a call the driver does not finish is cancelled.
#include <string>

#include "platform/registry.h"
#include "platform/usb_printer_devices.h"

// "USB\VID_1F3C&PID_4A13\SERIAL" (any case) into vendor id, product id and serial. False for
// an id of another form.
bool ParseUsbInstanceId(const std::string& instanceId, SUsbPrinterDevice& device);

class CWin32UsbPrinterDevices : public IUsbPrinterDevices {
public:
    // How long one device call may take before it is cancelled.
    static constexpr unsigned kCallTimeoutMs = 5000;

    explicit CWin32UsbPrinterDevices(const IRegistryView& registry) : m_registry(registry) {}

    std::vector<SUsbPrinterDevice> Enumerate() override;
    UsbHandle Open(const SUsbPrinterDevice& device, int* error = nullptr) override;
    SUsbIoResult ReadDeviceId(UsbHandle handle, std::uint8_t* buffer, std::size_t capacity) override;
    SUsbIoResult Write(UsbHandle handle, const std::uint8_t* data, std::size_t count) override;
    void Close(UsbHandle handle) override;

private:
    const IRegistryView& m_registry;
};
