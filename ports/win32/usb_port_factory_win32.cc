// The USB-family factory of the Windows build, which carries the network connections only: the USB
// printer-class and controller-library ports (0x21, 0x41) give null here, so that a USB-family
// build reports that it finds no printer. Chosen by the build in place of ports/usb_port_factory.cc.
#include "ports/port_factory.h"

std::unique_ptr<CPort> CreateUSBPort(std::int32_t)
{
    return nullptr;
}
