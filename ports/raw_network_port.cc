/*
 * Switches and feeds printers over plain TCP: SendBootCommand sends a fixed packet to a command
 * port, and SendData streams the image over a second connection. CQuibNetworkPort changes only the
 * command port and how long that connection is held; identification and data come from
 * CTulkNetworkPort. No reply is read on these connections, so true means the socket took the
 * bytes, not that the printer acted on them.
 */
#include "ports/raw_network_port.h"

#include <algorithm>
#include <vector>

#include "base/clock.h"
#include "platform/socket.h"
#include "ports/boot_command.h"
#include "base/byte_io.h"
#include "ports/snmp_device_id.h"

namespace {

enum ERawPacket : std::uint8_t {
    RAW_PACKET_START = 0x80,
};
constexpr std::uint16_t kBootPacketCommand = 6;

std::uint8_t Sum8(const std::uint8_t* begin, const std::uint8_t* end)
{
    std::uint8_t sum = 0;
    for (const std::uint8_t* p = begin; p != end; ++p)
        sum = static_cast<std::uint8_t>(sum + *p);
    return sum;
}

}  // namespace

std::array<std::uint8_t, kBootPacketSize> BuildBootPacket()
{
    std::vector<std::uint8_t> bytes;
    CByteWriter out(bytes);
    out.u8(RAW_PACKET_START);                                                // 0
    // 2 bytes of command, 18 of text and 1 check byte make 21, or 0x15.
    out.u16be(static_cast<std::uint16_t>(2 + kBootCommandText.size() + 1));  // 1: bytes 3..23
    out.u16be(kBootPacketCommand);                                           // 3
    out.bytes({reinterpret_cast<const std::uint8_t*>(kBootCommandText.data()), kBootCommandText.size()});  // 5
    // Each sum is taken before its own byte is appended. The text adds up to D5 modulo 256, which
    // gives D6; the first 24 bytes then add up to 46, and FF - 46 = B9.
    out.u8(static_cast<std::uint8_t>(Sum8(bytes.data() + 5, bytes.data() + bytes.size()) + 1));            // 23
    out.u8(static_cast<std::uint8_t>(0xFF - Sum8(bytes.data(), bytes.data() + bytes.size())));             // 24

    std::array<std::uint8_t, kBootPacketSize> packet{};
    // The text must stay 18 characters long: a longer one would be copied past the array's end.
    std::copy(bytes.begin(), bytes.end(), packet.begin());
    return packet;
}

bool CTulkNetworkPort::GetDeviceId(std::string& deviceId)
{
    return SnmpGetDeviceId(*this, deviceId, kRawDeviceIdOid);
}

bool CTulkNetworkPort::SendBootPacket(ITcpSocket& socket)
{
    auto packet = BuildBootPacket();
    SSocketResult result = socket.Send(packet.data(), packet.size());
    // A partial send counts as a failure; closing the socket is left to the caller.
    return result.Ok() && result.m_nCount == packet.size();
}

bool CTulkNetworkPort::SendBootCommand()
{
    auto socket = NewSocket();
    if (!socket || !ConnectToPrinter(*socket, kTulkCommandPort))
        return false;
    bool sent = SendBootPacket(*socket);
    socket->Close();
    return sent;
}

bool CQuibNetworkPort::SendBootCommand()
{
    auto socket = NewSocket();
    if (!socket || !ConnectToPrinter(*socket, kQuibCommandPort))
        return false;
    if (!SendBootPacket(*socket)) {
        socket->Close();
        return false;
    }
    // The printer needs the command connection open while it switches programs.
    m_netContext.m_pClock->Sleep(kQuibBootHold);
    socket->Close();
    return true;
}

bool CTulkNetworkPort::SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize)
{
    // Null is accepted only with length 0.
    if (data == nullptr && length > 0)
        return false;
    auto socket = NewSocket();
    if (!socket || !ConnectToPrinter(*socket, kRawDataPort))
        return false;
    const bool sent = SendInPieces(data, length, chunkSize, [&](const std::uint8_t* piece, std::uint32_t size) {
        SSocketResult result = socket->Send(piece, size);
        return result.Ok() && result.m_nCount == size;
    });
    socket->Close();
    return sent;
}
