/*
 * Creates the network port for a variant number; the form without a context passes the default one
 * on to the other.
 */
#include "ports/port_factory.h"

#include <new>

#include "ports/lpr_network_port.h"
#include "ports/raw_network_port.h"

std::unique_ptr<CPort> CreateNetworkPort(int variant, std::uint32_t netAddress)
{
    return CreateNetworkPort(variant, netAddress, DefaultNetworkContext());
}

std::unique_ptr<CPort> CreateNetworkPort(int variant, std::uint32_t netAddress, const SNetworkContext& context)
{
    // Besides the port itself, the LPR constructor allocates its access-code text. Running out of
    // memory in either becomes null, so callers have one failure to check; other exceptions pass
    // through.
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
