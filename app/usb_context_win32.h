#pragma once
// Start-up glue: the printer driver's device interfaces and the clock as the USB printer-class
// port's default context. Header only, so that the platform library itself does not depend on
// the core.
#include "base/clock.h"
#include "platform/win32/usb_printer_devices_win32.h"
#include "ports/usb_port.h"

// Installs the context with these settings, which must live as long as the process makes ports.
// Call once at start-up, before any port is made.
inline void InstallWin32UsbContext(const ISettings& settings)
{
    static CWin32UsbPrinterDevices devices(SystemRegistry());
    SUsbContext context;
    context.m_pDevices = &devices;
    context.m_pClock = &SystemClock();
    context.m_pSettings = &settings;
    SetDefaultUsbContext(context);
}
