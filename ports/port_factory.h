#pragma once
// The factories that turn a port type code into a port.
#include <cstdint>
#include <memory>

#include "ports/network_context.h"
#include "ports/port.h"

// Variant 0: CLprNetworkPort with the second access code (type 0x11), 1: CLprNetworkPort with the
// first (0x12), 2: CTulkNetworkPort (0x13), 3: CQuibNetworkPort (0x14); `netAddress` in network
// byte order. Null for any other variant or when no memory could be had. The two-argument form
// uses the default network context.
std::unique_ptr<CPort> CreateNetworkPort(int variant, std::uint32_t netAddress);
std::unique_ptr<CPort> CreateNetworkPort(int variant, std::uint32_t netAddress, const SNetworkContext& context);

// The port of a USB printer-class (0x21) or controller-library (0x41) type code; null for any
// other code or when no memory could be had.
std::unique_ptr<CPort> CreateUSBPort(std::int32_t portType);
