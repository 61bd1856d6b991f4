// The factory of the USB-family ports: the USB printer-class port (0x21) and the controller-library
// port (0x41). The Windows build, which carries the network connections only, uses
// ports/win32/usb_port_factory_win32.cc in its place.
#include "ports/port_factory.h"

#include <new>

#include "ports/qx70_port.h"
#include "ports/usb_port.h"

std::unique_ptr<CPort> CreateUSBPort(std::int32_t portType)
{
    switch (portType) {
    case 0x21:
        try {
            return std::make_unique<CGT510USBPort>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    case 0x41:
        // Its construction extracts and loads the controller library; an exception from it passes
        // on to the caller.
        return std::make_unique<CQX70Port>(DefaultQX70PortContext());
    default:
        return nullptr;
    }
}
