#pragma once
// The address the CUPS usb backend gives a USB printer, usb://MAKE/MODEL?serial=SERIAL[&...]. The
// backend builds it from the printer's IEEE 1284 device identification (MFG and MDL, or their long
// forms), not from the USB string descriptors, which often differ; the serial comes from the
// identification when it names one, else from the serial-number descriptor. A queue's device URI
// finds its printer when both sides give the same fields.
#include <string>

struct SCupsUsbAddress {
    std::string strMake;
    std::string strModel;
    std::string strSerial;  // "" when there is none
};

// The fields the backend derives for a printer with this identification text (KEY:value; pairs,
// without the two-byte length) and serial-number string descriptor.
SCupsUsbAddress CupsUsbAddressOf(const std::string& deviceId, const std::string& serialDescriptor);

// The fields of a usb:// URI with its %XX escapes undone. False when the URI is not usb://, has no
// model, or holds a broken escape.
bool ParseCupsUsbUri(const std::string& uri, SCupsUsbAddress& address);

// Whether a queue's URI fields name this printer: make and model equal without regard to ASCII
// case (as the scheduler compares them), and the serial equal when the URI names one.
bool CupsUsbAddressMatches(const SCupsUsbAddress& uri, const SCupsUsbAddress& printer);
