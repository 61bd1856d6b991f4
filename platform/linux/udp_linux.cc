/*
 * Sends one datagram to an IPv4 address and waits for one datagram in return, within a time limit.
 * A single stateless object serves the process; each exchange opens a socket of its own, which CFd
 * closes on whichever return is taken. Nothing is sent twice, so a lost request or answer ends as
 * ETIMEDOUT.
 */
#include "platform/linux/udp_linux.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sole owner of a descriptor. A copy would close the same number twice, perhaps after it had been
// given to another file.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

class CPosixDatagramTransport : public IDatagramTransport {
public:
    SSocketResult Exchange(std::uint32_t netAddress, std::uint16_t port, std::span<const std::uint8_t> request,
                           std::chrono::milliseconds timeout, std::vector<std::uint8_t>& answer) override
    {
        // The unspecified address names no printer: Linux would send to this host instead.
        if (netAddress == htonl(INADDR_ANY))
            return SSocketResult::Failed(EADDRNOTAVAIL, "connect");
        CFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (fd.Get() < 0)
            return SSocketResult::Failed(errno, "socket");
        // A connected datagram socket receives only from the address it was connected to.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = netAddress;
        if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return SSocketResult::Failed(errno, "connect");
        ssize_t sent = send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (sent < 0)
            return SSocketResult::Failed(errno, "send");
        if (static_cast<std::size_t>(sent) != request.size())
            return SSocketResult::Failed(EMSGSIZE, "send", static_cast<std::size_t>(sent));

        // Fixed once, so interruptions do not extend the wait: with 500 ms, a signal after 200
        // leaves 300.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::vector<std::uint8_t> buffer(65536);
        while (true) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Also keeps a negative value from poll, which would take it as no limit at all.
            if (left.count() <= 0)
                return SSocketResult::Failed(ETIMEDOUT, "poll");
            pollfd entry{fd.Get(), POLLIN, 0};
            int ready = poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return SSocketResult::Failed(errno, "poll");
            if (ready == 0)
                return SSocketResult::Failed(ETIMEDOUT, "poll");
            // MSG_TRUNC returns the datagram's real length, so a cut one shows as longer than the
            // buffer. MSG_DONTWAIT matters because Linux may report a datagram ready and then drop
            // it for a bad checksum.
            ssize_t n = recv(fd.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n < 0)
                return SSocketResult::Failed(errno, "recv");
            if (static_cast<std::size_t>(n) > buffer.size())
                return SSocketResult::Failed(EMSGSIZE, "recv");
            // An empty datagram is a valid answer of 0 bytes. `answer` is untouched on failure.
            buffer.resize(static_cast<std::size_t>(n));
            answer = std::move(buffer);
            return SSocketResult::Done(answer.size());
        }
    }
};

}  // namespace

IDatagramTransport& PosixDatagramTransport()
{
    static CPosixDatagramTransport transport;
    return transport;
}
