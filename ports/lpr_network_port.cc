#include "ports/lpr_network_port.h"

#include <array>
#include <cstring>

#include "platform/socket.h"
#include "ports/boot_command.h"
#include "ports/snmp_device_id.h"

namespace {

// LPR commands and subcommands of RFC 1179 that the port uses.
enum ELprCode : std::uint8_t {
    LPR_RECEIVE_JOB = 0x02,        // job command: "\x02" queue LF
    LPR_RECEIVE_DATA_FILE = 0x03,  // subcommand: "\x03" count SP name LF
    LPR_ACK = 0x00,
};

// The job command, sent as it stands: the queue name is the text "%lp1 x".
constexpr std::array<std::uint8_t, 8> kJobCommand = {LPR_RECEIVE_JOB, '%', 'l', 'p', '1', ' ', 'x', '\n'};
constexpr std::string_view kPipeMonitor = "PIPE MONITOR";

using CAckBuffer = std::array<std::uint8_t, 64>;

bool SendAll(ITcpSocket& socket, const std::uint8_t* bytes, std::size_t count)
{
    SSocketResult result = socket.Send(bytes, count);
    return result.Ok() && result.m_nCount == count;
}

// The acknowledgement rule: the receive did not fail and the buffer's first byte is 0x00. The
// buffer is not cleared first, so a printer that closed the connection (0 bytes) leaves there
// what was last in it: a refusal after a command, an acknowledgement after the trailing zero.
bool ReceiveAck(ITcpSocket& socket, CAckBuffer& buffer)
{
    return socket.Receive(buffer.data(), buffer.size()).Ok() && buffer[0] == LPR_ACK;
}

}  // namespace

CLprNetworkPort::CLprNetworkPort(std::uint32_t netAddress, bool alternateCode)
    : CLprNetworkPort(netAddress, alternateCode, DefaultNetworkContext())
{
}

CLprNetworkPort::CLprNetworkPort(std::uint32_t netAddress, bool alternateCode, const SNetworkContext& context)
    : CNetworkPort(netAddress, context), m_bAlternateCode(alternateCode ? 1 : 0)
{
    if (context.m_pSettings != nullptr)
        m_strOpenCode = MakeOpenCodeText(*context.m_pSettings, m_bAlternateCode != 0);
    else
        m_strOpenCode = std::string(kOpenCodePrefix);
}

bool CLprNetworkPort::GetDeviceId(std::string& deviceId)
{
    return SnmpGetDeviceId(*this, deviceId, kLprDeviceIdOid);
}

bool CLprNetworkPort::OpenLprJob(ITcpSocket& socket)
{
    if (!m_netContext.IsComplete())
        return false;
    std::uint16_t port = kDefaultLprPort;
    if (auto service = m_netContext.m_pSockets->LookupServicePort("printer", "tcp"))
        port = *service;
    if (!ConnectToPrinter(socket, port))
        return false;
    CAckBuffer buffer{};
    std::memcpy(buffer.data(), kJobCommand.data(), kJobCommand.size());
    if (!SendAll(socket, buffer.data(), kJobCommand.size()))
        return false;
    return ReceiveAck(socket, buffer);
}

bool CLprNetworkPort::SendLprDataFile(ITcpSocket& socket, std::uint32_t count, const std::uint8_t* bytes)
{
    CAckBuffer buffer{};
    std::string subcommand = std::to_string(count) + " x\n";
    buffer[0] = LPR_RECEIVE_DATA_FILE;
    std::memcpy(buffer.data() + 1, subcommand.data(), subcommand.size());
    if (!SendAll(socket, buffer.data(), 1 + subcommand.size()) || !ReceiveAck(socket, buffer))
        return false;
    if (count > 0 && !SendAll(socket, bytes, count))
        return false;
    buffer[0] = LPR_ACK;  // the data file ends with one zero byte
    if (!SendAll(socket, buffer.data(), 1))
        return false;
    return ReceiveAck(socket, buffer);
}

bool CLprNetworkPort::SendBootCommand()
{
    auto socket = NewSocket();
    if (!socket || !OpenLprJob(*socket))
        return false;
    auto frame = BuildBootFrame();
    bool sent = SendLprDataFile(*socket, static_cast<std::uint32_t>(m_strOpenCode.size()),
                                reinterpret_cast<const std::uint8_t*>(m_strOpenCode.data())) &&
                SendLprDataFile(*socket, static_cast<std::uint32_t>(kPipeMonitor.size()),
                                reinterpret_cast<const std::uint8_t*>(kPipeMonitor.data())) &&
                SendLprDataFile(*socket, static_cast<std::uint32_t>(frame.size()), frame.data());
    socket->Close();
    return sent;
}

bool CLprNetworkPort::SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize)
{
    if (data == nullptr && length > 0)
        return false;
    auto socket = NewSocket();
    if (!socket || !OpenLprJob(*socket))
        return false;
    const bool sent = SendInPieces(data, length, chunkSize, [&](const std::uint8_t* piece, std::uint32_t size) {
        return SendLprDataFile(*socket, size, piece);
    });
    socket->Close();
    return sent;
}
