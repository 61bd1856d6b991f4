#pragma once
// A UDP exchange over a connected Winsock datagram socket: only the addressed peer's answer counts.
#include "platform/udp.h"

// The process's datagram transport.
IDatagramTransport& WinsockDatagramTransport();
