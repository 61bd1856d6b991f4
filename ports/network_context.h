#pragma once
// What the network ports need of the system: sockets, the SNMP transport, the clock, settings.
class ISocketLayer;
class IDatagramTransport;
class IClock;
class ISettings;

// Every member must be set and outlive the ports made with the context. The settings are the
// user's over the build's defaults (see ports/port_settings.h).
struct SNetworkContext {
    ISocketLayer* m_pSockets = nullptr;
    IDatagramTransport* m_pDatagrams = nullptr;
    IClock* m_pClock = nullptr;
    const ISettings* m_pSettings = nullptr;

    bool IsComplete() const
    {
        return m_pSockets != nullptr && m_pDatagrams != nullptr && m_pClock != nullptr && m_pSettings != nullptr;
    }
};

// The context of ports made without one (the two-argument CreateNetworkPort). The program
// installs it once at start-up, before any port is made; until then it is empty and network
// ports made from it fail every operation.
void SetDefaultNetworkContext(const SNetworkContext& context);
const SNetworkContext& DefaultNetworkContext();
