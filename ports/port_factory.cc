#include "ports/port_factory.h"

#include <new>

#include "ports/lpr_network_port.h"
#include "ports/raw_network_port.h"
#include "ports/qx70_port.h"
#include "ports/usb_port.h"

std::unique_ptr<CPort> CreateNetworkPort(int variant, std::uint32_t netAddress)
{
    return CreateNetworkPort(variant, netAddress, DefaultNetworkContext());
}

std::unique_ptr<CPort> CreateNetworkPort(int variant, std::uint32_t netAddress, const SNetworkContext& context)
{
    try {
        switch (variant) {
        case 0:
            return std::make_unique<CLprNetworkPort>(netAddress, false, context);
        case 1:
            return std::make_unique<CLprNetworkPort>(netAddress, true, context);
        case 2:
            return std::make_unique<CTulkNetworkPort>(netAddress, context);
        case 3:
            return std::make_unique<CQuibNetworkPort>(netAddress, context);
        default:
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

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
