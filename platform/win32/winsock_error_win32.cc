/*
 * Translates one Winsock code into an errno value through a single switch. It keeps no state and
 * does not fetch the code itself, so the caller passes it in; several codes may share one errno
 * value.
 */
#include "platform/win32/winsock_error_win32.h"

#include <winsock2.h>

#include <cerrno>

int ErrnoFromWinsockError(int wsaError)
{
    switch (wsaError) {
    case 0:
        return 0;
    case WSAEINTR:
        return EINTR;
    case WSAEBADF:
    case WSAENOTSOCK:
        return EBADF;
    case WSAEACCES:
        return EACCES;
    case WSAEFAULT:
        return EFAULT;
    case WSAEINVAL:
        return EINVAL;
    case WSAEMFILE:
        return EMFILE;
    case WSAEWOULDBLOCK:
        return EWOULDBLOCK;
    case WSAEINPROGRESS:
        return EINPROGRESS;
    case WSAEALREADY:
        return EALREADY;
    case WSAEDESTADDRREQ:
        return EDESTADDRREQ;
    case WSAEMSGSIZE:
        return EMSGSIZE;
    case WSAEPROTOTYPE:
        return EPROTOTYPE;
    case WSAENOPROTOOPT:
        return ENOPROTOOPT;
    case WSAEPROTONOSUPPORT:
        return EPROTONOSUPPORT;
    case WSAEOPNOTSUPP:
        return EOPNOTSUPP;
    case WSAEAFNOSUPPORT:
        return EAFNOSUPPORT;
    case WSAEADDRINUSE:
        return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
        return EADDRNOTAVAIL;
    case WSAENETDOWN:
        return ENETDOWN;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAENETRESET:
        return ENETRESET;
    case WSAECONNABORTED:
        return ECONNABORTED;
    case WSAECONNRESET:
        return ECONNRESET;
    case WSAENOBUFS:
        return ENOBUFS;
    case WSAEISCONN:
        return EISCONN;
    case WSAENOTCONN:
    // Using a socket after its shutdown is reported like using one that is not connected.
    case WSAESHUTDOWN:
        return ENOTCONN;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    // Standard C++ has no errno macro for a host that is down, so it shares the value of an
    // unreachable one.
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    // Winsock was not started with WSAStartup, or its network subsystem is not ready; neither has
    // an errno of its own.
    case WSANOTINITIALISED:
    case WSASYSNOTREADY:
        return ENETDOWN;
    // An unlisted code must not come out as 0, which stands for success.
    default:
        return EIO;
    }
}
