#include "controller/link/controller_link.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

using namespace std::chrono_literals;
using namespace linkproto;

namespace {

constexpr auto kNotBusyLimit = 10000ms;
constexpr auto kReadyLimit = 3000ms;
constexpr auto kDataLimit = 3000ms;
constexpr auto kFirstPollDelay = 5ms;
constexpr auto kPollInterval = 10ms;
constexpr auto kStreamIdleLimit = 10000ms;
// 16 MiB, the most that ReadStream collects before it gives up.
constexpr std::size_t kStreamLimit = 16u << 20;
constexpr std::size_t kStatusBytes = 8;
constexpr std::size_t kHandshakeBytes = 4;

// 0x1234 becomes 0x3412. The operands are promoted to int, so the cast drops the bits shifted
// above the low 16.
std::uint16_t Swap16(std::uint16_t value)
{
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

// 0x12345678 becomes 0x78563412; swapping twice restores the value, so one function serves both
// directions.
std::uint32_t Swap32(std::uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

}  // namespace

CControllerLink::CControllerLink(std::string printerName, CLinkTransports transports, IClock& clock)
    : m_pCurrent(nullptr), m_strPrinterName(std::move(printerName)), m_transports(std::move(transports)), m_clock(clock)
{
    // Taken from the member, because the parameter has been moved from by now.
    m_pCurrent = m_transports.pUsb.get();
}

CControllerLink::~CControllerLink() = default;

ICandidateSource* CControllerLink::CurrentCandidates()
{
    if (m_pCurrent == m_transports.pSimulator.get())
        return m_transports.pSimulatorCandidates.get();
    // A transport that is not the simulator, even one set from outside, gets the USB list.
    return m_transports.pUsbCandidates.get();
}

// Closes the old transport but does not open the new one. The link only borrows the new transport,
// so it must outlive its use here; the old one is returned so that the caller can put it back.
CTransport& CControllerLink::SetTransport(CTransport& transport)
{
    CTransport& previous = *m_pCurrent;
    previous.Close();
    m_pCurrent = &transport;
    return previous;
}

bool CControllerLink::OpenPrinter(const std::string& name)
{
    m_pCurrent->SetName(name);
    // An open device is not enough: the handshake must also answer 0, or the transport is closed
    // again.
    if (m_pCurrent->Open() && Handshake() == 0)
        return true;
    m_pCurrent->Close();
    return false;
}

std::uint16_t CControllerLink::Handshake()
{
    CLinkLock lock(*this);
    if (!lock.Held())
        return kHandshakeFailed;
    std::uint8_t reply[kHandshakeBytes] = {};
    // A short reply fails before the byte order is touched, so the previous setting stays.
    if (m_pCurrent->ControlIn(kReadHandshake, reply, sizeof reply) < static_cast<int>(sizeof reply))
        return kHandshakeFailed;
    std::uint16_t result = 0;
    std::uint16_t marker = 0;
    std::memcpy(&result, reply, 2);
    std::memcpy(&marker, reply + 2, 2);
    // The marker is compared as the host reads it, and a mismatch of any kind selects reversed
    // bytes. This must come before the result is converted in the return, which already uses the
    // flag.
    m_bReverseBytes = marker != kHandshakeMarker;
    return ToPrinter16(result);
}

bool CControllerLink::EnsureOpen()
{
    // Runs no handshake here, so the byte order from the last one stays in force.
    return m_pCurrent->EnsureOpen();
}

// Takes no lock itself: WaitData calls it inside a query that already holds one, while GetStatus
// adds the lock for the rest.
CLinkStatus CControllerLink::ReadStatus()
{
    std::uint8_t reply[kStatusBytes] = {};
    CLinkStatus status;
    if (m_pCurrent->ControlIn(kReadStatus, reply, sizeof reply) < static_cast<int>(sizeof reply))
        return status;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::memcpy(&first, reply, 4);
    std::memcpy(&second, reply + 4, 4);
    status.nFirst = static_cast<std::int32_t>(ToPrinter32(first));
    status.nSecond = static_cast<std::int32_t>(ToPrinter32(second));
    return status;
}

CLinkStatus CControllerLink::GetStatus()
{
    CLinkLock lock(*this);
    if (!lock.Held())
        return {};
    return ReadStatus();
}

std::chrono::milliseconds CControllerLink::Elapsed(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.Now() - since);
}

// The common shape of the three waits: a short first delay, then polls every 10 ms while at most
// `limit` has passed. `poll` returns a result >= -1 to end the wait, or -2 to go on.
template <class TPoll>
int CControllerLink::PollStatus(std::chrono::milliseconds limit, TPoll poll)
{
    // With a limit of 3000 ms and polls that take no time, the polls fall at 5, 15 and so on up to
    // 2995 ms, 300 in all, and then the result is -1. Time is checked only between polls, so a
    // slow poll can run past the limit.
    const auto start = m_clock.Now();
    m_clock.Sleep(kFirstPollDelay);
    while (Elapsed(start) <= limit) {
        const int result = poll();
        if (result >= -1)
            return result;
        m_clock.Sleep(kPollInterval);
    }
    return -1;
}

bool CControllerLink::WaitUntilClear(std::chrono::milliseconds limit, std::uint32_t bit)
{
    return PollStatus(limit, [this, bit] {
               const CLinkStatus status = GetStatus();
               const auto second = static_cast<std::uint32_t>(status.nSecond);
               // A first word of -1 or the failed bit ends the wait at once instead of using up
               // the limit.
               if (status.nFirst == -1 || (second & kSecondFailed))
                   return -1;
               return (second & bit) ? -2 : 1;
           }) == 1;
}

bool CControllerLink::WaitNotBusy()
{
    return WaitUntilClear(kNotBusyLimit, kSecondBusy);
}

bool CControllerLink::WaitReady()
{
    return WaitUntilClear(kReadyLimit, kSecondNotReady);
}

int CControllerLink::WaitData()
{
    return PollStatus(kDataLimit, [this] {
        const auto second = static_cast<std::uint32_t>(ReadStatus().nSecond);
        if (second & kSecondFailed)
            return -1;
        // The top byte of the second word is the number of reply bytes waiting: 0x05000000 gives
        // 5. Eight bits hold at most 255, so one query reads no more than that.
        const int waiting = static_cast<int>(second >> 24);
        return waiting != 0 ? waiting : -2;
    });
}

int CControllerLink::ReadData(std::uint8_t* buffer, std::size_t capacity)
{
    const int waiting = WaitData();
    if (waiting < 0)
        return -1;
    // Never reads more than the printer announced or the buffer holds; a longer reply is cut to
    // the capacity.
    const std::size_t count = std::min(static_cast<std::size_t>(waiting), capacity);
    if (count == 0)
        return 0;
    return m_pCurrent->ControlIn(kReadReplyData, buffer, count);
}

bool CControllerLink::VendorWrite(std::uint16_t code, const std::uint8_t* data, std::size_t length)
{
    // Null data is allowed only with length 0, which is how a query sends a bare code.
    if (length > kMaxVendorWrite || (length != 0 && data == nullptr))
        return false;
    return m_pCurrent->ControlOut(code, data, length);
}

bool CControllerLink::SendCommand(std::uint16_t code, const std::uint8_t* data, std::size_t length)
{
    if (length > kMaxVendorWrite)
        return false;
    CLinkLock lock(*this);
    if (!lock.Held() || !VendorWrite(code, data, length))
        return false;
    // Still inside the lock, so no other user of the link can slip in a request before the printer
    // has finished this one.
    return WaitNotBusy();
}

// Returns one shared buffer that grows and is reused, so the pointer is good only until the next
// conversion.
std::uint8_t* CControllerLink::ConversionBuffer(std::size_t needed)
{
    if (m_nConversionCapacity <= needed) {
        // Rounds up to a multiple of 1024 that is always above `needed`: 1000 gives 1024, and 1024
        // gives 2048. Even 0 gives 1024, so an empty conversion still gets a real buffer and null
        // is left to mean too long.
        const std::size_t capacity = (needed + 1024) & ~std::size_t{1023};
        auto grown = std::make_unique<std::uint8_t[]>(capacity);
        if (m_nConversionCapacity != 0)
            std::memcpy(grown.get(), m_pConversion.get(), m_nConversionCapacity);
        m_pConversion = std::move(grown);
        m_nConversionCapacity = capacity;
    }
    return m_pConversion.get();
}

template <class T>
T CControllerLink::ToPrinter(T value) const
{
    if constexpr (sizeof(T) == 2)
        return ToPrinter16(value);
    else
        return ToPrinter32(value);
}

template <class T>
std::uint8_t* CControllerLink::ConvertForPrinter(const T* values, std::size_t count)
{
    // Checked before the buffer grows, so an oversized request costs no memory.
    if (count * sizeof(T) > kMaxVendorWrite)
        return nullptr;
    std::uint8_t* buffer = ConversionBuffer(count * sizeof(T));
    for (std::size_t i = 0; i < count; ++i) {
        const T value = ToPrinter(values[i]);
        std::memcpy(buffer + sizeof(T) * i, &value, sizeof(T));
    }
    return buffer;
}

template <class T>
bool CControllerLink::QueryValues(std::uint16_t code, T* values, std::size_t count)
{
    std::vector<std::uint8_t> reply(count * sizeof(T));
    // `values` stays untouched unless the whole reply has arrived.
    if (!QueryExact(code, reply.data(), reply.size()))
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        T value = 0;
        // Copied byte by byte because the reply buffer has no type or alignment of T to rely on.
        std::memcpy(&value, reply.data() + sizeof(T) * i, sizeof(T));
        values[i] = ToPrinter(value);
    }
    return true;
}

bool CControllerLink::SendCommand16(std::uint16_t code, const std::uint16_t* values, std::size_t count)
{
    std::uint8_t* buffer = ConvertForPrinter(values, count);
    return buffer != nullptr && SendCommand(code, buffer, count * 2);
}

bool CControllerLink::SendCommand32(std::uint16_t code, const std::uint32_t* values, std::size_t count)
{
    std::uint8_t* buffer = ConvertForPrinter(values, count);
    return buffer != nullptr && SendCommand(code, buffer, count * 4);
}

int CControllerLink::Query(std::uint16_t code, std::uint8_t* buffer, std::size_t capacity)
{
    CLinkLock lock(*this);
    if (!lock.Held() || !VendorWrite(code, nullptr, 0))
        return -1;
    return ReadData(buffer, capacity);
}

bool CControllerLink::QueryExact(std::uint16_t code, std::uint8_t* buffer, std::size_t count)
{
    // A short reply counts as failure, and so does -1; a count of 0 succeeds once the printer has
    // data waiting.
    return Query(code, buffer, count) == static_cast<int>(count);
}

bool CControllerLink::Query16(std::uint16_t code, std::uint16_t* values, std::size_t count)
{
    return QueryValues(code, values, count);
}

bool CControllerLink::Query32(std::uint16_t code, std::uint32_t* values, std::size_t count)
{
    return QueryValues(code, values, count);
}

bool CControllerLink::ControlOut(std::uint16_t code, const std::uint8_t* data, std::size_t length)
{
    // Unlike SendCommand, this takes no lock and does not wait for the printer to finish; the
    // caller has to see to both where needed.
    return VendorWrite(code, data, length);
}

bool CControllerLink::ControlOut32(std::uint16_t code, const std::uint32_t* values, std::size_t count)
{
    std::uint8_t* buffer = ConvertForPrinter(values, count);
    return buffer != nullptr && VendorWrite(code, buffer, count * 4);
}

bool CControllerLink::QueryText(std::uint16_t code, std::string& text)
{
    std::uint8_t reply[kTextCapacity] = {};
    int count = -1;
    if (code == kTextFirmware) {
        // The firmware text needs the busy wait between request and read, which Query does not
        // make. The outer lock keeps the command and its reply together.
        CLinkLock lock(*this);
        if (lock.Held() && SendCommand(code, nullptr, 0))
            count = ReadData(reply, sizeof reply);
    } else {
        count = Query(code, reply, sizeof reply);
    }
    if (count <= 0)
        return false;
    // The text ends at the first zero byte, or at the end of the reply if there is none. A reply
    // that starts with zero gives an empty text and still succeeds.
    const auto* end = std::find(reply, reply + count, std::uint8_t{0});
    text.assign(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(end - reply));
    return true;
}

bool CControllerLink::SendText(std::uint16_t code, const std::string& text)
{
    // The terminating zero is sent too, so "AB" takes 3 bytes. The ready wait follows after
    // SendCommand has released its lock.
    return SendCommand(code, reinterpret_cast<const std::uint8_t*>(text.c_str()), text.size() + 1) && WaitReady();
}

bool CControllerLink::ReadStream(std::vector<std::uint8_t>& data)
{
    data.clear();
    CLinkLock lock(*this);
    if (!lock.Held() || !VendorWrite(kStream, nullptr, 0) || !WaitNotBusy())
        return false;
    std::uint8_t chunk[kStreamChunk];
    auto idleSince = m_clock.Now();
    for (;;) {
        const int count = m_pCurrent->BulkIn(chunk, sizeof chunk);
        // A count beyond the chunk size would make the insert below read past the array.
        if (count < 0 || count > static_cast<int>(sizeof chunk))
            return false;
        if (count == 0) {
            // The printer defines no end to this wait; a silent printer fails the stream.
            if (Elapsed(idleSince) > kStreamIdleLimit)
                return false;
            m_clock.Sleep(kPollInterval);
            continue;
        }
        // Tested before appending, so `data` never exceeds the limit. On failure it keeps what had
        // arrived so far.
        if (data.size() + static_cast<std::size_t>(count) > kStreamLimit)
            return false;
        data.insert(data.end(), chunk, chunk + count);
        // Only a zero as the last byte of a read ends the stream; one in the middle is plain data.
        // The closing zero stays in `data`.
        if (chunk[count - 1] == 0)
            return true;
        // The idle limit restarts with each read that brings data, so a long stream may take more
        // than 10 s in total.
        idleSince = m_clock.Now();
    }
}

bool CControllerLink::ReadItems(std::span<const std::uint16_t> ids, std::vector<SItem>& items)
{
    const std::vector<std::uint8_t> request = EncodeItemRequest(ids, m_bReverseBytes);
    // An empty encoding is refused here, before the lock is taken or anything is sent.
    if (request.empty() || request.size() > kMaxVendorWrite)
        return false;
    CLinkLock lock(*this);
    if (!lock.Held() || !SendCommand(kDownloadItems, request.data(), request.size()))
        return false;
    // Expects one header and body per requested id and stores them in order of arrival, with the
    // id from the header. Items are appended, so earlier entries stay, and a failure halfway
    // leaves those already read.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::uint8_t header[kItemHeaderSize];
        SItem item;
        std::uint16_t length = 0;
        if (!ReadBulkExact(header, sizeof header))
            return false;
        DecodeItemHeader(header, m_bReverseBytes, item.id, length);
        item.data.resize(length);
        if (length != 0 && !ReadBulkExact(item.data.data(), length))
            return false;
        items.push_back(std::move(item));
    }
    // Clears leftover bytes so that the next bulk read does not start with them.
    DrainBulk();
    return true;
}

bool CControllerLink::ReadBulkExact(std::uint8_t* buffer, std::size_t count, std::size_t chunk)
{
    if (chunk == 0)
        return false;
    std::size_t got = 0;
    // The idle time counts from the first empty read after the last byte: a reply that keeps
    // coming never reads the clock (a history read makes two exact reads a record).
    std::optional<std::chrono::steady_clock::time_point> idleSince;
    while (got < count) {
        const std::size_t asked = std::min(count - got, chunk);
        const int read = m_pCurrent->BulkIn(buffer + got, asked);
        if (read < 0 || static_cast<std::size_t>(read) > asked)
            return false;
        if (read == 0) {
            if (!idleSince)
                idleSince = m_clock.Now();
            else if (Elapsed(*idleSince) > std::chrono::milliseconds(kBulkIdleLimitMs))
                return false;
            m_clock.Sleep(kPollInterval);
            continue;
        }
        got += static_cast<std::size_t>(read);
        idleSince.reset();
    }
    return true;
}

void CControllerLink::DrainBulk()
{
    std::uint8_t byte = 0;
    // Stops at the first read that brings nothing or fails; kDrainLimit bounds the loop if the
    // printer keeps sending.
    for (std::size_t i = 0; i < kDrainLimit && m_pCurrent->BulkIn(&byte, 1) > 0; ++i) {
    }
}

bool CControllerLink::Lock()
{
    return m_pCurrent->Lock(kLockTimeoutMs);
}

void CControllerLink::Unlock()
{
    m_pCurrent->Unlock();
}

// Also used for values coming from the printer, as the swap is its own inverse.
std::uint16_t CControllerLink::ToPrinter16(std::uint16_t value) const
{
    return m_bReverseBytes ? Swap16(value) : value;
}

std::uint32_t CControllerLink::ToPrinter32(std::uint32_t value) const
{
    return m_bReverseBytes ? Swap32(value) : value;
}
