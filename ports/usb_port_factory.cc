// The factory of the USB-family ports: the USB printer-class port (0x21) and the controller-library
// port (0x41), on Linux and Windows alike: the systems differ only in the contexts that start-up
// installs.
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
