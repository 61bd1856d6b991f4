#pragma once
// Start-up glue: the kernel's USB printer driver and the clock as the USB printer-class port's
// default context. Header only, so that the platform library itself does not depend on the core.
#include <iostream>

#include "base/clock.h"
#include "platform/linux/process_signals_linux.h"
#include "platform/linux/usb_printer_devices_linux.h"
#include "ports/port_settings.h"
#include "ports/usb_port.h"

// The driver's devices below the roots that the settings UsbSysfsRoot and UsbDeviceRoot name
// (unset or empty: /sys and /dev).
inline CLinuxUsbPrinterDevices LinuxUsbPrinterDevices(const ISettings& settings)
{
    auto root = [&](const char* name, const char* fallback) {
        std::string value = settings.Get(name).value_or("");
        return value.empty() ? std::string(fallback) : value;
    };
    return CLinuxUsbPrinterDevices(root(kUsbSysfsRootSetting, kDefaultUsbSysfsRoot),
                                   root(kUsbDeviceRootSetting, kDefaultUsbDeviceRoot));
}

// Installs the context with these settings (the user's over the build's defaults), which must
// live as long as the process makes ports. Call once at start-up, before any port is made.
inline void InstallLinuxUsbContext(const ISettings& settings)
{
    static CLinuxUsbPrinterDevices devices;
    devices = LinuxUsbPrinterDevices(settings);
    // A printer that stops taking data must not hold the run for ever, nor past a stop request.
    devices.SetWriteLimits(UsbWriteTimeLimit(settings), [] { return StopRequested(); });
    SUsbContext context;
    context.m_pDevices = &devices;
    context.m_pClock = &SystemClock();
    context.m_pSettings = &settings;
    context.m_log = [](const std::string& line) { std::cerr << "QX70Firm200: " << line << std::endl; };
    SetDefaultUsbContext(context);
}
