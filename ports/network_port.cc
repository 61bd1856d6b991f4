/*
 * Holds the process-wide default network context and the steps network ports share: making a
 * socket, connecting it and sending data in pieces.
 */
#include <algorithm>

#include "platform/socket.h"
#include "ports/port.h"
#include "ports/port_settings.h"

namespace {

// A local static is constructed on first use, so the context exists however early it is asked for.
SNetworkContext& DefaultContextStorage()
{
    static SNetworkContext context;
    return context;
}

}  // namespace

// Ports keep their own copy of the context, so a later call does not reach ports already made.
void SetDefaultNetworkContext(const SNetworkContext& context)
{
    DefaultContextStorage() = context;
}

const SNetworkContext& DefaultNetworkContext()
{
    return DefaultContextStorage();
}

std::unique_ptr<ITcpSocket> CNetworkPort::NewSocket() const
{
    if (!m_netContext.IsComplete())
        return nullptr;
    return m_netContext.m_pSockets->CreateTcpSocket(NetworkIoTimeLimit(*m_netContext.m_pSettings));
}

bool CNetworkPort::ConnectToPrinter(ITcpSocket& socket, std::uint16_t port)
{
    return socket.Connect(m_dwNetAddress, port).Ok();
}

bool CNetworkPort::SendInPieces(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize,
                                const std::function<bool(const std::uint8_t*, std::uint32_t)>& sendPiece)
{
    if (chunkSize == 0)
        chunkSize = kNetworkDefaultChunkSize;
    std::uint32_t sent = 0;
    // With length 250000 and the default size the pieces are 102400, 102400 and 45200 bytes; with
    // length 0 nothing is sent and the result is true.
    while (sent < length) {
        const std::uint32_t piece = std::min(length - sent, chunkSize);
        if (!sendPiece(data + sent, piece))
            return false;
        sent += piece;
        ReportProgress(sent, length);
    }
    return true;
}
