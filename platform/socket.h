#pragma once
// TCP stream sockets to printers, and the services database, behind an interface that tests fake.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The outcome of one socket call: a byte count, or the errno and the name of the call that failed.
struct SSocketResult {
    std::size_t m_nCount = 0;    // bytes sent or received (a send that fails may have sent some)
    int m_nError = 0;            // errno of the failure; 0 on success
    const char* m_pszCall = "";  // the system call that failed, for diagnostics

    bool Ok() const { return m_nError == 0; }
    static SSocketResult Done(std::size_t count) { return {count, 0, ""}; }
    static SSocketResult Failed(int error, const char* call, std::size_t count = 0) { return {count, error, call}; }
};

// One IPv4 TCP connection. Destroying the socket closes it.
class ITcpSocket {
public:
    virtual ~ITcpSocket() = default;
    // Creates the socket and connects it to the address (network byte order) at the port (host
    // byte order). Waits until the connection is made or refused, for at most the socket's time
    // limit (ETIMEDOUT after it, as when a printer stops completing handshakes).
    // The unspecified address 0.0.0.0 is refused (EADDRNOTAVAIL): it names no printer.
    virtual SSocketResult Connect(std::uint32_t netAddress, std::uint16_t port) = 0;
    // Sends all `count` bytes, waiting as long as the peer keeps taking them. Fails (ETIMEDOUT)
    // when the peer takes nothing for the socket's time limit; m_nCount is what was sent by then.
    virtual SSocketResult Send(const std::uint8_t* data, std::size_t count) = 0;
    // Waits until at least one byte has arrived and stores up to `capacity` bytes; a count of 0
    // means the peer closed the connection. The buffer beyond the bytes stored is left as it was.
    // Fails (ETIMEDOUT) when nothing arrives within the socket's time limit.
    virtual SSocketResult Receive(std::uint8_t* buffer, std::size_t capacity) = 0;
    // Ends the connection; harmless when there is none.
    virtual void Close() = 0;
};

class ISocketLayer {
public:
    virtual ~ISocketLayer() = default;
    // A new, unconnected socket whose every send and receive wait gives up after `ioTimeLimit`.
    virtual std::unique_ptr<ITcpSocket> CreateTcpSocket(std::chrono::milliseconds ioTimeLimit) = 0;
    // The port (host byte order) of a service in the system's services database, or nullopt.
    virtual std::optional<std::uint16_t> LookupServicePort(const std::string& service, const std::string& protocol) = 0;
};
