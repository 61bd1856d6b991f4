#include "platform/network_stack.h"

#include <winsock2.h>

#include <cstdlib>

namespace {

void StopNetworkStack()
{
    WSACleanup();
}

}  // namespace

bool StartNetworkStack()
{
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    // Each successful start is matched by one cleanup at exit.
    std::atexit(StopNetworkStack);
    return true;
}
