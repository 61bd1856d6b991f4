#pragma once
// The controller link: the command protocol on top of the current transport. Status words, the
// waits, commands and queries in the printer's byte order, text queries, the 0x2000 stream, and
// the per-printer lock that every request to the printer takes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "controller/link/candidate_source.h"
#include "controller/report/item.h"
#include "controller/transport/transport.h"

// The two transports the link owns, and where each one's candidate printers come from. The
// library builds the real ones; tests hand in fakes. A missing candidate source means no
// candidates (Open then finds nothing).
struct CLinkTransports {
    std::unique_ptr<CTransport> pUsb;
    std::unique_ptr<CTransport> pSimulator;
    std::unique_ptr<ICandidateSource> pUsbCandidates;
    std::unique_ptr<ICandidateSource> pSimulatorCandidates;
};

// The two status words, in host order; both -1 when no status could be read.
struct CLinkStatus {
    std::int32_t nFirst = -1;
    std::int32_t nSecond = -1;
};

// Status bits and request codes of the command protocol.
namespace linkproto {
inline constexpr std::uint32_t kFirstUpdateProgram = 0x80000000u;  // first word: update program runs
inline constexpr std::uint32_t kSecondFailed = 1u << 4;            // the last request failed
inline constexpr std::uint32_t kSecondNotReady = 1u << 5;          // still acting on a command
inline constexpr std::uint32_t kSecondBusy = 1u << 6;              // the request not taken yet
inline constexpr std::uint16_t kReadStatus = 1;                    // vendor read values
inline constexpr std::uint16_t kReadHandshake = 2;
inline constexpr std::uint16_t kReadReplyData = 3;
inline constexpr std::uint16_t kReadInfoBlock = 0x100;
inline constexpr std::uint16_t kTextFirmware = 0x101;  // text queries and commands
inline constexpr std::uint16_t kTextLabel = 0x2020;
inline constexpr std::uint16_t kSetTextLabel = 0x2021;
inline constexpr std::uint16_t kTextSerial = 0x2030;
inline constexpr std::uint16_t kSetTextSerial = 0x2031;
inline constexpr std::uint16_t kStream = 0x2000;
inline constexpr std::uint16_t kDownloadItems = 0x313;
inline constexpr std::uint16_t kHandshakeMarker = 0x1234;
inline constexpr std::uint16_t kHandshakeFailed = 0xFFFF;
inline constexpr int kLockTimeoutMs = 10000;
inline constexpr std::size_t kMaxVendorWrite = 4089;  // data bytes of one vendor write
inline constexpr std::size_t kTextCapacity = 256;
inline constexpr std::size_t kStreamChunk = 2048;
// How long an exact bulk read waits for the next byte of a reply that has begun: the printer
// defines no end to this wait, so a printer that stops in the middle of a reply fails the read.
inline constexpr int kBulkIdleLimitMs = 3000;
// A drain of the reply's tail ends after this many bytes even when the printer keeps sending.
inline constexpr std::size_t kDrainLimit = 65536;
}  // namespace linkproto

class CControllerLink {
public:
    CControllerLink(std::string printerName, CLinkTransports transports, IClock& clock);
    CControllerLink(const CControllerLink&) = delete;
    CControllerLink& operator=(const CControllerLink&) = delete;
    // Destroys both transports, which closes the device and the named lock.
    ~CControllerLink();

    const std::string& PrinterName() const { return m_strPrinterName; }
    CTransport& Current() { return *m_pCurrent; }
    CTransport& UsbTransport() { return *m_transports.pUsb; }
    CTransport& SimulatorTransport() { return *m_transports.pSimulator; }
    // The candidate source of the current transport, or null when it has none.
    ICandidateSource* CurrentCandidates();
    IClock& Clock() { return m_clock; }
    // True when 16- and 32-bit values are byte-reversed for the printer (set by Handshake).
    bool IsByteOrderReversed() const { return m_bReverseBytes; }
    std::size_t ConversionCapacity() const { return m_nConversionCapacity; }

    // Closes the current transport and makes `transport` current; returns the previous one.
    CTransport& SetTransport(CTransport& transport);
    // Sets the printer name on the current transport, opens it and shakes hands. True when the
    // handshake result is 0; otherwise the transport is closed.
    bool OpenPrinter(const std::string& name);
    // Under the lock: reads the handshake reply and sets the byte order from its marker. 0 when
    // the printer accepts the connection, 0xFFFF when no reply came.
    std::uint16_t Handshake();
    // The connection test of the current transport, and an open when it fails.
    bool EnsureOpen();

    // Both status words without the lock / under the lock.
    CLinkStatus ReadStatus();
    CLinkStatus GetStatus();
    // Polls until the printer has taken the request (busy clear; 10 s) / finished acting on it
    // (not-ready clear; 3 s). False on a failed request, an unreadable status or time-out.
    bool WaitNotBusy();
    bool WaitReady();
    // Polls (without the lock, 3 s) until reply bytes wait: their count (1 to 255), or -1.
    int WaitData();
    // Waits for reply data and reads at most `capacity` bytes of it: bytes read, or -1.
    int ReadData(std::uint8_t* buffer, std::size_t capacity);

    // Under the lock: the request with its data, then WaitNotBusy. Data longer than 4089 bytes
    // is refused before any I/O. The 16- and 32-bit forms convert to the printer's order first.
    bool SendCommand(std::uint16_t code, const std::uint8_t* data, std::size_t length);
    bool SendCommand16(std::uint16_t code, const std::uint16_t* values, std::size_t count);
    bool SendCommand32(std::uint16_t code, const std::uint32_t* values, std::size_t count);
    // Under the lock: the request without data, then ReadData: bytes read, or -1.
    int Query(std::uint16_t code, std::uint8_t* buffer, std::size_t capacity);
    // True when exactly `count` bytes / values arrived; values converted to host order.
    bool QueryExact(std::uint16_t code, std::uint8_t* buffer, std::size_t count);
    bool Query16(std::uint16_t code, std::uint16_t* values, std::size_t count);
    bool Query32(std::uint16_t code, std::uint32_t* values, std::size_t count);
    // The vendor write alone: no lock, no wait. The 32-bit form converts first.
    bool ControlOut(std::uint16_t code, const std::uint8_t* data, std::size_t length);
    bool ControlOut32(std::uint16_t code, const std::uint32_t* values, std::size_t count);

    // Text queries 0x101, 0x2020, 0x2030: the reply up to its first zero byte. False when no
    // reply bytes came.
    bool QueryText(std::uint16_t code, std::string& text);
    // Text commands 0x2021, 0x2031: the text with its terminating zero, then WaitReady.
    bool SendText(std::uint16_t code, const std::string& text);
    // The 0x2000 stream: bulk chunks until one ends in a zero byte. False on a failed read, when
    // the printer sends nothing for 10 s, or past 16 MiB.
    bool ReadStream(std::vector<std::uint8_t>& data);

    // The item download (command 0x313), under the lock: the count and the ids, the wait until
    // not busy, then per item its header and data read exactly, appended to `items` in arrival
    // order; then the tail drained. False when a write or read fails, a part does not come
    // within the bulk time limit, or there are more than 2043 ids (one vendor write).
    bool ReadItems(std::span<const std::uint16_t> ids, std::vector<SItem>& items);
    // Bulk reads of at most `chunk` bytes each until exactly `count` bytes are in `buffer`,
    // sleeping 10 ms after an empty read. False on a failed read, an overlong one, or when no
    // byte comes for kBulkIdleLimitMs.
    bool ReadBulkExact(std::uint8_t* buffer, std::size_t count, std::size_t chunk = SIZE_MAX);
    // Single-byte bulk reads until one returns nothing (at most kDrainLimit bytes).
    void DrainBulk();

    // The printer's named lock (10 s limit), recursive.
    bool Lock();
    void Unlock();

    // Converts a value between host order and the printer's order (the same in both directions).
    std::uint16_t ToPrinter16(std::uint16_t value) const;
    std::uint32_t ToPrinter32(std::uint32_t value) const;

private:
    bool VendorWrite(std::uint16_t code, const std::uint8_t* data, std::size_t length);
    template <class T>
    T ToPrinter(T value) const;
    // The values in the printer's order in the conversion buffer; null when they would not fit
    // one vendor write (nothing is sent then).
    template <class T>
    std::uint8_t* ConvertForPrinter(const T* values, std::size_t count);
    // Exactly `count` values of T from a query, converted to host order.
    template <class T>
    bool QueryValues(std::uint16_t code, T* values, std::size_t count);
    // Makes the conversion buffer hold at least `needed` bytes, keeping its contents.
    std::uint8_t* ConversionBuffer(std::size_t needed);
    template <class TPoll>
    int PollStatus(std::chrono::milliseconds limit, TPoll poll);
    // Polls the status under the lock until the second word's `bit` is clear: true then; false
    // on a failed request, an unreadable status or time-out.
    bool WaitUntilClear(std::chrono::milliseconds limit, std::uint32_t bit);
    std::chrono::milliseconds Elapsed(std::chrono::steady_clock::time_point since);

    CTransport* m_pCurrent;
    bool m_bReverseBytes = false;
    std::unique_ptr<std::uint8_t[]> m_pConversion;
    std::size_t m_nConversionCapacity = 0;
    std::string m_strPrinterName;
    CLinkTransports m_transports;
    IClock& m_clock;
};

// Holds the printer's named lock for a scope; Held() tells whether it was obtained.
class CLinkLock {
public:
    explicit CLinkLock(CControllerLink& link) : m_link(link), m_bHeld(link.Lock()) {}
    ~CLinkLock()
    {
        if (m_bHeld)
            m_link.Unlock();
    }
    CLinkLock(const CLinkLock&) = delete;
    CLinkLock& operator=(const CLinkLock&) = delete;
    bool Held() const { return m_bHeld; }

private:
    CControllerLink& m_link;
    bool m_bHeld;
};
