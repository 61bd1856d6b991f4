/*
 * Builds the instance id from a fixed-width prefix and the serial; without a serial it ends in the
 * backslash.
 */
#include "platform/usb_printer_devices.h"

#include <cstdio>

std::string UsbDeviceInstanceId(const SUsbPrinterDevice& device)
{
    char ids[32];
    std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X\\", static_cast<unsigned>(device.m_nVendorId),
                  static_cast<unsigned>(device.m_nProductId));
    return ids + device.m_strSerial;
}
