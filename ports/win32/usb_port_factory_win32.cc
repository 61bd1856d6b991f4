// The USB-family factory of the Windows build: the USB printer-class port (0x21) over the
// printer driver's device interfaces; the controller-library port (0x41) is not carried yet and
// gives null, so that such a build reports that it finds no printer. Chosen by the build in place
// of ports/usb_port_factory.cc.
#include "ports/port_factory.h"

#include <new>

#include "ports/usb_port.h"

std::unique_ptr<CPort> CreateUSBPort(std::int32_t portType)
{
    if (portType != 0x21)
        return nullptr;
    try {
        return std::make_unique<CGT510USBPort>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
