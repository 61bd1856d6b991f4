/*
 * Carries TCP for the platform layer on non-blocking Winsock sockets that behave like blocking
 * ones with a time limit. Each connect, send or receive is tried first; when Winsock answers that
 * it would block, WaitFor parks the caller in select for at most the socket's limit. After the
 * wait, Send and Receive repeat their call, while Connect asks the socket how the attempt ended.
 * Failures travel as an errno value with the name of the call, translated from the Winsock error
 * at the point where it occurred.
 */
#include "platform/win32/socket_win32.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <climits>

#include "platform/win32/winsock_error_win32.h"

namespace {

// Reads the thread's last Winsock error, so it has to run before another Winsock call can replace
// it. `count` is the number of bytes already moved.
SSocketResult LastFailure(const char* call, std::size_t count = 0)
{
    return SSocketResult::Failed(ErrnoFromWinsockError(WSAGetLastError()), call, count);
}

// Splits milliseconds into whole seconds and the rest in microseconds: 2500 ms become 2 s and
// 500000 us. A negative limit becomes zero, which makes select poll once instead of failing on an
// invalid time.
timeval TimevalOf(std::chrono::milliseconds left)
{
    if (left.count() < 0)
        left = std::chrono::milliseconds(0);
    const auto seconds = left.count() / 1000;
    timeval value{};
    // long has 32 bits on Windows, so a very long limit is capped rather than wrapped.
    value.tv_sec = seconds > LONG_MAX ? LONG_MAX : static_cast<long>(seconds);
    value.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
    return value;
}

enum class EWait { Readable, Writable };

// Waits until the socket can be read or written, for at most the time limit. The sockets are
// non-blocking: connect, sends and receives all wait here, so that a peer which stops completing
// handshakes, taking or giving bytes cannot hold the caller beyond the limit. A failed connect
// shows in the exception set.
SSocketResult WaitFor(SOCKET socket, EWait wait, std::chrono::milliseconds limit)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval timeout = TimevalOf(limit);
    // Winsock ignores the first argument. The socket always stands in the exception set too,
    // because a refused connect never makes it writable.
    const int count = select(0, wait == EWait::Readable ? &ready : nullptr, wait == EWait::Writable ? &ready : nullptr,
                             &failed, &timeout);
    if (count == SOCKET_ERROR)
        return LastFailure("select");
    if (count == 0)
        return SSocketResult::Failed(ETIMEDOUT, "select");
    // Success only means that something happened, perhaps an error from the exception set. The
    // caller learns which by SO_ERROR or by repeating its call.
    return SSocketResult::Done(0);
}

// Winsock takes lengths as int. A larger count is cut to INT_MAX; Send's loop passes on the
// remainder, and Receive may return less than asked anyway.
int ChunkOf(std::size_t count)
{
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

class CWinsockTcpSocket : public ITcpSocket {
public:
    explicit CWinsockTcpSocket(std::chrono::milliseconds ioTimeLimit) : m_ioTimeLimit(ioTimeLimit) {}
    ~CWinsockTcpSocket() override { Close(); }

    SSocketResult Connect(std::uint32_t netAddress, std::uint16_t port) override
    {
        // Reusing the object drops its former connection first; otherwise the old handle would be
        // overwritten and leak.
        Close();
        if (netAddress == htonl(INADDR_ANY))
            return SSocketResult::Failed(EADDRNOTAVAIL, "connect");
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_socket == INVALID_SOCKET)
            return LastFailure("socket");
        u_long nonBlocking = 1;
        if (ioctlsocket(m_socket, FIONBIO, &nonBlocking) != 0)
            return Fail(ErrnoFromWinsockError(WSAGetLastError()), "ioctlsocket");
        // Acknowledged exchanges of small pieces: do not hold a piece back waiting for an ACK.
        BOOL noDelay = TRUE;
        setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);

        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port arrives in host order and is swapped here, while the address is already in
        // network order and is stored as it is.
        address.sin_port = htons(port);
        address.sin_addr.s_addr = netAddress;
        if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return SSocketResult::Done(0);
        // WSAEWOULDBLOCK is the normal answer of a non-blocking connect: the handshake is under
        // way.
        if (const int error = WSAGetLastError(); error != WSAEWOULDBLOCK && error != WSAEINPROGRESS)
            return Fail(ErrnoFromWinsockError(error), "connect");
        // A timeout is reported under "connect", since it was the handshake that ran out of time,
        // not select that failed.
        if (auto waited = WaitFor(m_socket, EWait::Writable, m_ioTimeLimit); !waited.Ok())
            return Fail(waited.m_nError, waited.m_nError == ETIMEDOUT ? "connect" : waited.m_pszCall);
        // The end of the wait does not tell success from refusal; SO_ERROR does, with 0 for an
        // established connection.
        int error = 0;
        int size = sizeof error;
        if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
            return Fail(ErrnoFromWinsockError(WSAGetLastError()), "getsockopt");
        return error == 0 ? SSocketResult::Done(0) : Fail(ErrnoFromWinsockError(error), "connect");
    }

    // Returns only when all bytes are handed to Winsock or a call fails; a failure carries the
    // count sent so far. The time limit applies to each wait, not to the whole transfer, so a slow
    // peer that keeps taking bytes is not cut off.
    SSocketResult Send(const std::uint8_t* data, std::size_t count) override
    {
        if (m_socket == INVALID_SOCKET)
            return SSocketResult::Failed(ENOTCONN, "send");
        std::size_t sent = 0;
        while (sent < count) {
            const int n = send(m_socket, reinterpret_cast<const char*>(data + sent), ChunkOf(count - sent), 0);
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (const int error = WSAGetLastError(); error != WSAEWOULDBLOCK)
                return SSocketResult::Failed(ErrnoFromWinsockError(error), "send", sent);
            if (auto waited = WaitFor(m_socket, EWait::Writable, m_ioTimeLimit); !waited.Ok())
                return SSocketResult::Failed(waited.m_nError, waited.m_pszCall, sent);
        }
        return SSocketResult::Done(sent);
    }

    // Returns as soon as some bytes are there, without filling the buffer. With a capacity above
    // zero, a result of 0 bytes means the peer has closed its side.
    SSocketResult Receive(std::uint8_t* buffer, std::size_t capacity) override
    {
        if (m_socket == INVALID_SOCKET)
            return SSocketResult::Failed(ENOTCONN, "recv");
        while (true) {
            const int n = recv(m_socket, reinterpret_cast<char*>(buffer), ChunkOf(capacity), 0);
            if (n >= 0)
                return SSocketResult::Done(static_cast<std::size_t>(n));
            if (const int error = WSAGetLastError(); error != WSAEWOULDBLOCK)
                return SSocketResult::Failed(ErrnoFromWinsockError(error), "recv");
            if (auto waited = WaitFor(m_socket, EWait::Readable, m_ioTimeLimit); !waited.Ok())
                return waited;
        }
    }

    void Close() override
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        // Resetting the handle makes a second Close, such as the destructor's, do nothing.
        m_socket = INVALID_SOCKET;
    }

private:
    // A failed connect leaves no half-open socket behind.
    SSocketResult Fail(int error, const char* call)
    {
        // The error was fetched before this call and passed by value, so closesocket cannot
        // overwrite it.
        Close();
        return SSocketResult::Failed(error, call);
    }

    std::chrono::milliseconds m_ioTimeLimit;
    SOCKET m_socket = INVALID_SOCKET;
};

class CWinsockSocketLayer : public ISocketLayer {
public:
    std::unique_ptr<ITcpSocket> CreateTcpSocket(std::chrono::milliseconds ioTimeLimit) override
    {
        return std::make_unique<CWinsockTcpSocket>(ioTimeLimit);
    }

    std::optional<std::uint16_t> LookupServicePort(const std::string& service, const std::string& protocol) override
    {
        // Winsock keeps the entry per thread until the next call on the same thread.
        const servent* found = getservbyname(service.c_str(), protocol.c_str());
        if (found == nullptr)
            return std::nullopt;
        // s_port holds the port in network order: 9100 (0x238C) reads as 0x8C23 on a little-endian
        // machine, and ntohs turns it back.
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
};

}  // namespace

ISocketLayer& WinsockSocketLayer()
{
    static CWinsockSocketLayer layer;
    return layer;
}
