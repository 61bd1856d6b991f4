#pragma once
// Start-up glue: the Linux sockets, datagram transport and clock as the network ports' default
// context. Header only, so that the platform library itself does not depend on the core.
#include "base/clock.h"
#include "platform/linux/settings_linux.h"
#include "platform/linux/socket_linux.h"
#include "platform/linux/udp_linux.h"
#include "ports/network_context.h"
#include "ports/port_settings.h"

// Installs the context with these settings (the user's over the build's defaults), which must
// live as long as the process makes ports. Call once at start-up, before any port is made.
inline void InstallLinuxNetworkContext(const ISettings& settings)
{
    SNetworkContext context;
    context.m_pSockets = &PosixSocketLayer();
    context.m_pDatagrams = &PosixDatagramTransport();
    context.m_pClock = &SystemClock();
    context.m_pSettings = &settings;
    SetDefaultNetworkContext(context);
}

// The same with the user's settings file (UserSettingsPath) over the build configuration.
inline void InstallLinuxNetworkContext()
{
    static const CFileSettings user(UserSettingsPath());
    static const CBuildConfigSettings defaults(BuildConfig());
    static const CLayeredSettings settings(user, defaults);
    InstallLinuxNetworkContext(settings);
}
