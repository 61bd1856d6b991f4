#pragma once
// POSIX blocking TCP sockets and the services database (getservbyname).
#include "platform/socket.h"

// The process's socket layer.
ISocketLayer& PosixSocketLayer();
