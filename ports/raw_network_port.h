#pragma once
// Printers that take plain TCP streams: one boot packet on a command port, the image as a raw
// stream on port 9100.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "ports/port.h"

inline constexpr std::uint16_t kTulkCommandPort = 9101;
inline constexpr std::uint16_t kQuibCommandPort = 9500;
inline constexpr std::uint16_t kRawDataPort = 9100;
inline constexpr std::size_t kBootPacketSize = 25;
// How long CQuibNetworkPort holds the command connection open after the boot packet.
inline constexpr std::chrono::milliseconds kQuibBootHold{21000};

// 80, 00 15, 00 06, "BOOT_UpdateMain 0\n", the 8-bit sum of the text plus 1, and a last byte that
// makes all 25 add up to FF: 80 00 15 00 06 ... 0A D6 B9.
std::array<std::uint8_t, kBootPacketSize> BuildBootPacket();

class CTulkNetworkPort : public CNetworkPort {
public:
    explicit CTulkNetworkPort(std::uint32_t netAddress) : CNetworkPort(netAddress) {}
    CTulkNetworkPort(std::uint32_t netAddress, const SNetworkContext& context) : CNetworkPort(netAddress, context) {}

    bool GetDeviceId(std::string& deviceId) override;
    // The boot packet to port 9101; nothing is read back.
    bool SendBootCommand() override;
    // The bytes unframed to port 9100, at most one piece per send.
    bool SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize) override;
    void Close() override {}
    const char* GetOpenCode() override { return nullptr; }

    // Sends the boot packet over the connected socket in one send; true when all 25 bytes went.
    bool SendBootPacket(ITcpSocket& socket);
};

class CQuibNetworkPort : public CTulkNetworkPort {
public:
    using CTulkNetworkPort::CTulkNetworkPort;
    // The boot packet to port 9500, then the connection held open for 21 seconds.
    bool SendBootCommand() override;
};
