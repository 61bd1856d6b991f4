#pragma once
// Blocking sockets for the simulator's services, every wait also ending when the simulator stops
// (the stop pipe becomes readable).
#include <chrono>
#include <cstdint>
#include <string>

// A listening or datagram socket on the simulator's address.
class CSimSocket {
public:
    CSimSocket() = default;
    explicit CSimSocket(int fd) : m_fd(fd) {}
    ~CSimSocket();
    CSimSocket(CSimSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    CSimSocket& operator=(CSimSocket&& other) noexcept;
    CSimSocket(const CSimSocket&) = delete;
    CSimSocket& operator=(const CSimSocket&) = delete;

    int Fd() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Binds a TCP listener (`udp` false) or a UDP socket to address:port. On failure `error` says
// why in words a user can act on (a port below 1024 without root, a port in use, ...).
CSimSocket BindService(std::uint32_t netAddress, std::uint16_t port, bool udp, const std::string& name,
                       std::string& error);

// Waits for a connection on `listener`; false when the simulator stops.
bool AcceptConnection(const CSimSocket& listener, int stopFd, CSimSocket& connection, std::string& peer);

// "a.b.c.d:port" of an IPv4 socket address given in network byte order.
std::string EndpointText(std::uint32_t netAddress, std::uint16_t netPort);

// One accepted TCP connection, read through a buffer.
class CSimConnection {
public:
    // With an idle limit above zero, a peer that sends nothing for that long is dropped: the
    // read fails as if it had closed, and IdledOut() says why.
    CSimConnection(CSimSocket socket, int stopFd, std::chrono::milliseconds idleLimit = {})
        : m_socket(std::move(socket)), m_stopFd(stopFd), m_idleLimit(idleLimit)
    {
    }

    // Each read is false when the peer closed (Closed()), the simulator stops (Stopped()) or
    // the socket failed; what was read before stays in `out`.
    bool ReadByte(std::uint8_t& byte);
    bool ReadExact(std::size_t count, std::string& out);
    // Reads up to and including a line feed, at most `limit` bytes; `line` excludes the LF.
    bool ReadLine(std::size_t limit, std::string& line);
    // Reads whatever arrives until the peer closes, appending at most `limit` bytes to `out`
    // (the rest is counted in the result and dropped). False when stopped first.
    bool ReadToEnd(std::size_t limit, std::string& out, std::uint64_t& total);
    // Sends all bytes; false when the peer is gone.
    bool Write(const void* data, std::size_t size);

    bool Closed() const { return m_bClosed; }
    bool Stopped() const { return m_bStopped; }
    bool IdledOut() const { return m_bIdledOut; }
    void SetIdleLimit(std::chrono::milliseconds limit) { m_idleLimit = limit; }

private:
    bool Fill();

    CSimSocket m_socket;
    int m_stopFd;
    std::chrono::milliseconds m_idleLimit;
    char m_buffer[65536];
    std::size_t m_nStart = 0;
    std::size_t m_nEnd = 0;
    bool m_bClosed = false;
    bool m_bStopped = false;
    bool m_bIdledOut = false;
};

enum class ESimWait { Readable, Stopped, IdledOut };

// Waits until `fd` is readable, the simulator stops or, with a limit above zero, `limit` passes.
ESimWait WaitReadable(int fd, int stopFd, std::chrono::milliseconds limit);
// Waits until `fd` is readable; false when the simulator stops first.
bool WaitReadable(int fd, int stopFd);
