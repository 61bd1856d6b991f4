// The USB printer-class devices of the Windows build: device instance ids read into vendor,
// product and serial; under Wine, which binds no printer driver, no device is listed, a missing
// device path does not open, and the USB port finds no printer without hanging.
#include "platform/win32/usb_printer_devices_win32.h"

#include <gtest/gtest.h>

#include "platform/registry_memory.h"
#include "platform/win32/registry_win32.h"
#include "ports/usb_port.h"
#include "base/clock.h"

namespace {

TEST(UsbPrinterDevicesWin32, InstanceIdsAreReadIntoVendorProductAndSerial)
{
    const struct {
        const char* id;
        bool ok;
        std::uint16_t vendor, product;
        const char* serial;
    } cases[] = {
        {"USB\\VID_1F3C&PID_4A13\\QX70SIM0001", true, 0x1F3C, 0x4A13, "QX70SIM0001"},
        {"usb\\vid_1f3c&pid_4a13\\7&1c2d3e&0&1", true, 0x1F3C, 0x4A13, "7&1c2d3e&0&1"},
        {"USB\\VID_1F3C&PID_4A13\\", true, 0x1F3C, 0x4A13, ""},
        {"USB\\VID_1F3C&PID_4A1\\X", false, 0, 0, ""},
        {"USB\\VID_1G3C&PID_4A13\\X", false, 0, 0, ""},
        {"USBPRINT\\VantorQX-70\\7&1", false, 0, 0, ""},
        {"USB\\VID_1F3C&PID_4A13", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SUsbPrinterDevice device;
        device.m_strNode = "\\\\?\\usb#path";
        ASSERT_EQ(ParseUsbInstanceId(c.id, device), c.ok) << c.id;
        if (!c.ok)
            continue;
        EXPECT_EQ(device.m_nVendorId, c.vendor) << c.id;
        EXPECT_EQ(device.m_nProductId, c.product) << c.id;
        EXPECT_EQ(device.m_strSerial, c.serial) << c.id;
        EXPECT_EQ(device.m_strNode, "\\\\?\\usb#path") << "the path stays the interface's";
    }
}

TEST(UsbPrinterDevicesWin32, WithoutAPrinterNothingIsListedOrOpenedAndThePortFindsNone)
{
    CWin32UsbPrinterDevices devices(SystemRegistry());
    EXPECT_TRUE(devices.Enumerate().empty());
    SUsbPrinterDevice missing;
    missing.m_strNode = "\\\\?\\usb#vid_1f3c&pid_4a13#none#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    int error = 0;
    EXPECT_EQ(devices.Open(missing, &error), kNoUsbHandle);
    EXPECT_NE(error, 0);

    // A registry that names a USB device's interface class of no present interface.
    CMemoryRegistry registry;
    registry.SetString(ERegistryRoot::LocalMachine,
                       "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\\"
                       "##?#USB#VID_1F3C&PID_4A13#X#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
                       "DeviceInstance", "USB\\VID_1F3C&PID_4A13\\X");
    CWin32UsbPrinterDevices listed(registry);
    EXPECT_TRUE(listed.Enumerate().empty());

    SUsbContext context;
    context.m_pDevices = &devices;
    context.m_pClock = &SystemClock();
    CGT510USBPort port(context);
    std::string id = "unchanged";
    EXPECT_FALSE(port.GetDeviceId(id));
    EXPECT_FALSE(port.SendBootCommand());
}

}  // namespace
