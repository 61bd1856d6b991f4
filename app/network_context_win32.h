#pragma once
// Start-up glue: Winsock and the clock as the network ports' default context. Header only, so
// that the platform library itself does not depend on the core.
#include "base/clock.h"
#include "platform/win32/socket_win32.h"
#include "platform/win32/udp_win32.h"
#include "ports/network_context.h"

// Installs the context with these settings (the user's over the build's defaults), which must
// live as long as the process makes ports. Call once at start-up, before any port is made.
inline void InstallWin32NetworkContext(const ISettings& settings)
{
    SNetworkContext context;
    context.m_pSockets = &WinsockSocketLayer();
    context.m_pDatagrams = &WinsockDatagramTransport();
    context.m_pClock = &SystemClock();
    context.m_pSettings = &settings;
    SetDefaultNetworkContext(context);
}
