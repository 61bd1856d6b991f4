#pragma once
// One UDP request and its answer, for the SNMP query.
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/socket.h"

class IDatagramTransport {
public:
    virtual ~IDatagramTransport() = default;
    // Sends `request` as one datagram to the address (network byte order) and port (host byte
    // order), then waits up to `timeout` for one datagram from that same address and port and
    // stores it in `answer`. Fails with ETIMEDOUT when none came in time; `answer` is then as it was.
    // The unspecified address 0.0.0.0 is refused (EADDRNOTAVAIL) without sending.
    virtual SSocketResult Exchange(std::uint32_t netAddress, std::uint16_t port, std::span<const std::uint8_t> request,
                                   std::chrono::milliseconds timeout, std::vector<std::uint8_t>& answer) = 0;
};
