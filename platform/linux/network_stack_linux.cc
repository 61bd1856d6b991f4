/*
 * Tests whether IPv4 datagram sockets can be made by opening one.
 */
#include "platform/network_stack.h"

#include <sys/socket.h>
#include <unistd.h>

bool StartNetworkStack()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}
