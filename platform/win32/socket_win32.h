#pragma once
// Winsock TCP sockets and the services database (getservbyname). The network stack must have been
// started (StartNetworkStack); without it every call fails.
#include "platform/socket.h"

// The process's socket layer.
ISocketLayer& WinsockSocketLayer();
