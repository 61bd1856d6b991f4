#pragma once
// The port interface: every way the installer reaches a printer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ports/network_context.h"

class ITcpSocket;

// Told how far a long send has come; optional, outside the port's own operations.
class IProgressObserver {
public:
    virtual ~IProgressObserver() = default;
    // `sent` of `total` bytes have been handed to the connection. Called from the thread that
    // runs the send, after every piece; must not call back into the port.
    virtual void OnBytesSent(std::uint64_t sent, std::uint64_t total) = 0;
};

// Which printer a port's last identification reached, as a user finds it again: the spooler
// queue (controller-library port) or the device node (USB printer-class port), and the serial.
// Empty fields are not known to the port.
struct SPortPrinter {
    std::string strQueue;
    std::string strNode;
    std::string strSerial;
};

// A printer connection. Ports live on the heap and are used through CPort pointers. No connection
// or other state survives from one operation to the next; every operation is a complete exchange.
class CPort {
public:
    virtual ~CPort() = default;

    // Asks the printer for its identification text (KEY:value; pairs) into `deviceId`. True when
    // an answer was obtained; the content is not checked. After false, `deviceId` is meaningless.
    virtual bool GetDeviceId(std::string& deviceId) = 0;
    // Switches the printer into its update program: the access code first where the port has one,
    // then the boot command in the port's own framing. True when all was handed to the connection.
    virtual bool SendBootCommand() = 0;
    // Sends `length` bytes unchanged, in pieces of at most `chunkSize` bytes (0: the port's default
    // piece size). True when all bytes were sent.
    virtual bool SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize) = 0;
    // Releases what the port holds between operations; may come more than once. Afterwards only
    // Close again and destruction follow.
    virtual void Close() = 0;
    // The access-code text ("OPEN CODE=" and 500 characters, zero-terminated), or null when the
    // port sends none. Called only by the port's own SendBootCommand.
    virtual const char* GetOpenCode() = 0;
    // Called when an installation ends without the new version after SendData: withdraws what
    // the port left queued for the printer (a spooler job), so it cannot print later. True when
    // something was withdrawn; ports that queue nothing do nothing.
    virtual bool CancelPendingJob() { return false; }
    // The printer that the last GetDeviceId with an answer reached; nothing for ports that name
    // their printer by its address. Talks to nothing.
    virtual SPortPrinter IdentifiedPrinter() const { return {}; }

    // The observer that SendData reports its progress to; null for none. Not owned.
    void SetProgressObserver(IProgressObserver* observer) { m_pProgress = observer; }

protected:
    // Ports call this after each piece they hand over in SendData.
    void ReportProgress(std::uint64_t sent, std::uint64_t total)
    {
        if (m_pProgress != nullptr)
            m_pProgress->OnBytesSent(sent, total);
    }

private:
    IProgressObserver* m_pProgress = nullptr;
};

// Default piece size of a network port's SendData.
inline constexpr std::uint32_t kNetworkDefaultChunkSize = 102400;

// A port to a network printer.
class CNetworkPort : public CPort {
public:
    // A port that uses the default network context (ports/network_context.h).
    explicit CNetworkPort(std::uint32_t netAddress) : CNetworkPort(netAddress, DefaultNetworkContext()) {}
    CNetworkPort(std::uint32_t netAddress, const SNetworkContext& context)
        : m_dwNetAddress(netAddress), m_netContext(context)
    {
    }

    std::uint32_t GetNetAddress() const { return m_dwNetAddress; }
    const SNetworkContext& GetNetworkContext() const { return m_netContext; }

protected:
    // A new, unconnected socket with the configured send and receive time limit; null when the
    // port has no complete context. Closed when destroyed.
    std::unique_ptr<ITcpSocket> NewSocket() const;
    // Connects the socket to the printer at the TCP port (host byte order). True on success.
    bool ConnectToPrinter(ITcpSocket& socket, std::uint16_t port);
    // Hands `length` bytes to `sendPiece` in pieces of at most `chunkSize` (0: the default piece
    // size), reporting progress after each. False at the first piece that fails.
    bool SendInPieces(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize,
                      const std::function<bool(const std::uint8_t*, std::uint32_t)>& sendPiece);

    // The printer's IPv4 address in network byte order; set by the factory, never changed.
    std::uint32_t m_dwNetAddress;
    SNetworkContext m_netContext;
};

// The USB printer-class port, CUSBPort, is in ports/usb_port.h.

// A port that drives the printer through the controller library.
class CDllPort : public CPort {};
