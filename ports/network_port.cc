#include "platform/socket.h"
#include "ports/port.h"
#include "ports/port_settings.h"

namespace {

SNetworkContext& DefaultContextStorage()
{
    static SNetworkContext context;
    return context;
}

}  // namespace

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
