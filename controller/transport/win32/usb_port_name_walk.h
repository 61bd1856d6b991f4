#pragma once
// From a spooler port name (USB001) to the device path of the USB printer driver's device
// interface, through the registry the system's plug-and-play code writes: the USBPRINT instance
// of that port and driver, the USB device whose ParentIdPrefix it carries (or, on the Windows 95
// family, whose key names it carries), and that device's interface link under DeviceClasses.
// Key names and values are read into buffers of 256 bytes; a key on the way that cannot be
// opened ends the search without a path.
#include <string>

#include "platform/registry.h"

enum class ERegistryLayout {
    WindowsNT,  // every system but the Windows 95 family
    Windows95,  // platform id 1
};

// The device path, or "" when the registry holds none for that port and driver.
std::string FindUsbPrintDevicePath(const IRegistryView& registry, ERegistryLayout layout, const std::string& portName,
                                   const std::string& driverName);
