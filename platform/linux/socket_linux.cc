#include "platform/linux/socket_linux.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int PollMilliseconds(std::chrono::milliseconds limit)
{
    if (limit.count() < 0)
        return 0;
    return limit.count() > INT_MAX ? INT_MAX : static_cast<int>(limit.count());
}

// Waits for `events` on the socket for at most the time limit, counted from the call even when a
// signal interrupts the wait. Sockets are non-blocking: connect, sends and receives all wait here,
// so that a peer which stops completing handshakes, taking or giving bytes cannot hold the caller
// beyond the limit.
SSocketResult WaitFor(int fd, short events, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd entry{fd, events, 0};
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int ready = poll(&entry, 1, PollMilliseconds(left));
        if (ready > 0)
            return SSocketResult::Done(0);
        if (ready == 0)
            return SSocketResult::Failed(ETIMEDOUT, "poll");
        if (errno != EINTR)
            return SSocketResult::Failed(errno, "poll");
    }
}

class CPosixTcpSocket : public ITcpSocket {
public:
    explicit CPosixTcpSocket(std::chrono::milliseconds ioTimeLimit) : m_ioTimeLimit(ioTimeLimit) {}
    ~CPosixTcpSocket() override { Close(); }

    SSocketResult Connect(std::uint32_t netAddress, std::uint16_t port) override
    {
        Close();
        // The unspecified address names no printer: Linux would connect it to this host instead.
        if (netAddress == htonl(INADDR_ANY))
            return SSocketResult::Failed(EADDRNOTAVAIL, "connect");
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0)
            return SSocketResult::Failed(errno, "socket");
        // Acknowledged exchanges of small pieces: do not hold a piece back waiting for an ACK.
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = netAddress;
        if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return SSocketResult::Done(0);
        // The handshake goes on in the background (also after a signal): wait for its outcome
        // for the time limit, not the system's connect time-out of minutes.
        if (errno != EINPROGRESS && errno != EINTR)
            return Fail(errno, "connect");
        if (auto waited = WaitFor(m_fd, POLLOUT, m_ioTimeLimit); !waited.Ok())
            return Fail(waited.m_nError, waited.m_nError == ETIMEDOUT ? "connect" : waited.m_pszCall);
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return Fail(errno, "getsockopt");
        return error == 0 ? SSocketResult::Done(0) : Fail(error, "connect");
    }

    SSocketResult Send(const std::uint8_t* data, std::size_t count) override
    {
        if (m_fd < 0)
            return SSocketResult::Failed(ENOTCONN, "send");
        std::size_t sent = 0;
        while (sent < count) {
            ssize_t n = send(m_fd, data + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return SSocketResult::Failed(errno, "send", sent);
            if (auto waited = WaitFor(m_fd, POLLOUT, m_ioTimeLimit); !waited.Ok())
                return SSocketResult::Failed(waited.m_nError, waited.m_pszCall, sent);
        }
        return SSocketResult::Done(sent);
    }

    SSocketResult Receive(std::uint8_t* buffer, std::size_t capacity) override
    {
        if (m_fd < 0)
            return SSocketResult::Failed(ENOTCONN, "recv");
        while (true) {
            ssize_t n = recv(m_fd, buffer, capacity, MSG_DONTWAIT);
            if (n >= 0)
                return SSocketResult::Done(static_cast<std::size_t>(n));
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return SSocketResult::Failed(errno, "recv");
            if (auto waited = WaitFor(m_fd, POLLIN, m_ioTimeLimit); !waited.Ok())
                return waited;
        }
    }

    void Close() override
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    // A failed connect leaves no half-open socket behind.
    SSocketResult Fail(int error, const char* call)
    {
        Close();
        return SSocketResult::Failed(error, call);
    }

    std::chrono::milliseconds m_ioTimeLimit;
    int m_fd = -1;
};

class CPosixSocketLayer : public ISocketLayer {
public:
    std::unique_ptr<ITcpSocket> CreateTcpSocket(std::chrono::milliseconds ioTimeLimit) override
    {
        return std::make_unique<CPosixTcpSocket>(ioTimeLimit);
    }

    std::optional<std::uint16_t> LookupServicePort(const std::string& service, const std::string& protocol) override
    {
        servent entry{};
        servent* found = nullptr;
        char buffer[1024];
        if (getservbyname_r(service.c_str(), protocol.c_str(), &entry, buffer, sizeof buffer, &found) != 0 ||
            found == nullptr)
            return std::nullopt;
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
};

}  // namespace

ISocketLayer& PosixSocketLayer()
{
    static CPosixSocketLayer layer;
    return layer;
}
