/*
 * Sends one UDP request and waits for one answer within a time limit. Each exchange opens its own
 * socket, connects it to the peer, sends the request whole and waits in select until a datagram
 * arrives or the deadline passes. No socket or other state outlives the call, and failures come
 * back as errno values with the name of the failing call.
 */
#include "platform/win32/udp_win32.h"

#include <winsock2.h>

#include <cerrno>
#include <climits>

#include "platform/win32/winsock_error_win32.h"

namespace {

// Closes the socket on whichever path leaves Exchange. Copying is barred, as a second owner would
// close the same handle again.
class CSocketHandle {
public:
    explicit CSocketHandle(SOCKET socket) : m_socket(socket) {}
    ~CSocketHandle()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
    }
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;
    SOCKET Get() const { return m_socket; }

private:
    SOCKET m_socket;
};

// Has to follow the failed call directly, before the socket's destructor or another Winsock call
// can change the last error.
SSocketResult LastFailure(const char* call)
{
    return SSocketResult::Failed(ErrnoFromWinsockError(WSAGetLastError()), call);
}

class CWinsockDatagramTransport : public IDatagramTransport {
public:
    // `answer` is replaced only on success; after a failure it still holds what the caller put
    // there.
    SSocketResult Exchange(std::uint32_t netAddress, std::uint16_t port, std::span<const std::uint8_t> request,
                           std::chrono::milliseconds timeout, std::vector<std::uint8_t>& answer) override
    {
        if (netAddress == htonl(INADDR_ANY))
            return SSocketResult::Failed(EADDRNOTAVAIL, "connect");
        // send takes its length as int; this check makes the cast further down lossless.
        if (request.size() > INT_MAX)
            return SSocketResult::Failed(EMSGSIZE, "send");
        CSocketHandle socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
        if (socket.Get() == INVALID_SOCKET)
            return LastFailure("socket");
        // A connected datagram socket receives only from the address it was connected to.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = netAddress;
        if (connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return LastFailure("connect");
        const int sent =
            send(socket.Get(), reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), 0);
        if (sent == SOCKET_ERROR)
            return LastFailure("send");
        // A datagram cannot be continued by a second send, so a partial one is a failure.
        if (static_cast<std::size_t>(sent) != request.size())
            return SSocketResult::Failed(EMSGSIZE, "send", static_cast<std::size_t>(sent));

        // The clock starts after the request is sent. steady_clock keeps the deadline unaffected
        // by changes of the system time.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Larger than any UDP payload over IPv4 (65507 bytes), so an answer is not cut off.
        std::vector<std::uint8_t> buffer(65536);
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a millisecond left counts as expired. With a
            // timeout of zero the request is still sent, but no answer is awaited.
            if (left.count() <= 0)
                return SSocketResult::Failed(ETIMEDOUT, "select");
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket.Get(), &readable);
            // 1500 ms become 1 s and 500000 us.
            timeval wait{static_cast<long>(left.count() / 1000), static_cast<long>((left.count() % 1000) * 1000)};
            const int ready = select(0, &readable, nullptr, nullptr, &wait);
            if (ready == SOCKET_ERROR)
                return LastFailure("select");
            if (ready == 0)
                return SSocketResult::Failed(ETIMEDOUT, "select");
            const int n =
                recv(socket.Get(), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
            if (n == SOCKET_ERROR) {
                const int error = WSAGetLastError();
                // Winsock reports the peer's ICMP "port unreachable" on a datagram socket as a
                // reset; the core knows it as a refusal, as on other systems.
                if (error == WSAECONNRESET)
                    return SSocketResult::Failed(ECONNREFUSED, "recv");
                if (error == WSAEMSGSIZE)
                    return SSocketResult::Failed(EMSGSIZE, "recv");
                return SSocketResult::Failed(ErrnoFromWinsockError(error), "recv");
            }
            // An empty datagram is a valid answer: it gives success with a count of 0 and an empty
            // `answer`.
            buffer.resize(static_cast<std::size_t>(n));
            answer = std::move(buffer);
            return SSocketResult::Done(answer.size());
        }
    }
};

}  // namespace

IDatagramTransport& WinsockDatagramTransport()
{
    static CWinsockDatagramTransport transport;
    return transport;
}
