/*
 * Moves bytes between the services and their IPv4 peers. BindService makes the sockets,
 * AcceptConnection takes clients from a listener, and CSimConnection reads through one buffer that
 * Fill loads again when it is used up. These reads and accepts wait in WaitReadable, which polls
 * the stop descriptor beside the socket, so a stop ends them. Once a connection has closed, idled
 * out or stopped, that state stays, and reads fail as soon as the buffer is empty.
 */
#include "tools/printer-sim/sim_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

CSimSocket::~CSimSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Closes the descriptor held so far and leaves the other at -1, so none is closed twice. Without
// the self test, a socket moved onto itself would close its own descriptor.
CSimSocket& CSimSocket::operator=(CSimSocket&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

std::string EndpointText(std::uint32_t netAddress, std::uint16_t netPort)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = netAddress;
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(netPort));
}

CSimSocket BindService(std::uint32_t netAddress, std::uint16_t port, bool udp, const std::string& name,
                       std::string& error)
{
    std::string where = EndpointText(netAddress, htons(port)) + (udp ? "/udp" : "/tcp") + " (" + name + ")";
    CSimSocket socket(::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
    if (!socket.IsOpen()) {
        error = "cannot create a socket for " + where + ": " + std::strerror(errno);
        return {};
    }
    // Lets a restarted simulator bind while old connections on the port still linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = netAddress;
    address.sin_port = htons(port);
    if (::bind(socket.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved at once, because building the message may change errno before the tests below.
        int code = errno;
        error = "cannot listen on " + where + ": " + std::strerror(code);
        if (code == EACCES && port < 1024)
            error += "; ports below 1024 need root (or the CAP_NET_BIND_SERVICE capability)";
        else if (code == EADDRINUSE)
            error += "; is another simulator or printer service running on this address?";
        return {};
    }
    if (!udp && ::listen(socket.Fd(), 16) != 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        return {};
    }
    return socket;
}

ESimWait WaitReadable(int fd, int stopFd, std::chrono::milliseconds limit)
{
    // Fixed once, so a poll repeated after a signal waits for the rest of the limit and not for
    // all of it again.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int timeout = -1;
        if (limit.count() > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // A negative timeout makes poll wait for ever, so a deadline already past becomes 0.
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 3'600'000));
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        // Looked at first, so a stop wins over waiting data. A failed poll counts as a stop too.
        if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0)
            return ESimWait::Stopped;
        // Errors and hang-ups also count as readable; the recv or accept that follows reports
        // them.
        if (fds[0].revents != 0)
            return ESimWait::Readable;
        if (ready == 0)
            return ESimWait::IdledOut;
    }
}

bool WaitReadable(int fd, int stopFd)
{
    return WaitReadable(fd, stopFd, std::chrono::milliseconds(0)) == ESimWait::Readable;
}

bool AcceptConnection(const CSimSocket& listener, int stopFd, CSimSocket& connection, std::string& peer)
{
    for (;;) {
        if (!WaitReadable(listener.Fd(), stopFd))
            return false;
        sockaddr_in address{};
        socklen_t size = sizeof address;
        int fd = ::accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
        if (fd < 0)
            continue;  // the client gave up before we took it, or a transient failure
        connection = CSimSocket(fd);
        peer = EndpointText(address.sin_addr.s_addr, address.sin_port);
        return true;
    }
}

// Call it only with an empty buffer, since it overwrites from the start. The idle limit begins
// anew on each call: with 60 seconds, a peer that sends one byte every 50 seconds is not dropped.
bool CSimConnection::Fill()
{
    if (m_bClosed || m_bStopped)
        return false;
    switch (WaitReadable(m_socket.Fd(), m_stopFd, m_idleLimit)) {
    case ESimWait::Readable:
        break;
    case ESimWait::Stopped:
        m_bStopped = true;
        return false;
    case ESimWait::IdledOut:
        // Idling out also sets the closed flag, so ask IdledOut() before taking the end for the
        // peer's own close.
        m_bIdledOut = m_bClosed = true;
        return false;
    }
    ssize_t got;
    do {
        got = ::recv(m_socket.Fd(), m_buffer, sizeof m_buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        m_bClosed = true;  // a reset counts as a close: either way the peer is gone
        return false;
    }
    m_nStart = 0;
    m_nEnd = static_cast<std::size_t>(got);
    return true;
}

bool CSimConnection::ReadByte(std::uint8_t& byte)
{
    if (m_nStart == m_nEnd && !Fill())
        return false;
    byte = static_cast<std::uint8_t>(m_buffer[m_nStart++]);
    return true;
}

bool CSimConnection::ReadExact(std::size_t count, std::string& out)
{
    while (count > 0) {
        if (m_nStart == m_nEnd && !Fill())
            return false;
        std::size_t take = std::min(count, m_nEnd - m_nStart);
        out.append(m_buffer + m_nStart, take);
        m_nStart += take;
        count -= take;
    }
    return true;
}

// With a limit of 4, "abc" and its line feed succeed, while "abcd" fails after the fourth byte
// with the connection still open. A carriage return stays in the line.
bool CSimConnection::ReadLine(std::size_t limit, std::string& line)
{
    line.clear();
    while (line.size() < limit) {
        std::uint8_t byte = 0;
        if (!ReadByte(byte))
            return false;
        if (byte == '\n')
            return true;
        line.push_back(static_cast<char>(byte));
    }
    return false;
}

// Adds to `total` without resetting it. With a limit of 5 and two pieces of 4 bytes, `out` gains 4
// and then 1, and `total` grows by 8.
bool CSimConnection::ReadToEnd(std::size_t limit, std::string& out, std::uint64_t& total)
{
    for (;;) {
        if (m_nStart == m_nEnd && !Fill())
            return !m_bStopped;
        std::size_t size = m_nEnd - m_nStart;
        total += size;
        if (out.size() < limit)
            out.append(m_buffer + m_nStart, std::min(size, limit - out.size()));
        m_nStart = m_nEnd;
    }
}

// send may take just part of the data, so the loop goes on from there. Without MSG_NOSIGNAL,
// writing to a peer that has gone raises SIGPIPE, which by default ends the process.
bool CSimConnection::Write(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t sent = ::send(m_socket.Fd(), bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}
