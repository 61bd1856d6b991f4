/*
 * Carries control transfers, bulk transfers and print-file requests to the simulator through the
 * mapped memory. An operation checks the connection, fills in fields or a buffer, sets a request
 * event and waits for the matching acknowledgement. A control transfer takes a setup, one or more
 * data exchanges and a closing exchange with the stage flag reversed; a bulk transfer takes one
 * exchange per chunk. All of them share m_view, which OpenDevicePath sets and CloseDevice clears.
 * The raw read and write helpers use it without any check, so their callers must have tested the
 * view and the range first.
 */
#include "controller/transport/simulator_transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace simmem;

namespace {

// The fixed fields up to the end of the output-file name must lie inside the view.
constexpr std::size_t kHeaderSize = kOutputFileName + kOutputFileNameCapacity;
constexpr std::uint8_t kGetDeviceId = 0;

}  // namespace

// A buffer's place, read once from the memory and checked against the view.
struct CSimulatorTransport::SBuffer {
    std::size_t nOffset = 0;
    std::size_t nCapacity = 0;
    std::size_t nPacketSize = 0;
    // The seven header bytes come first: a buffer at 0x200 has its data at 0x207.
    std::size_t Data() const { return nOffset + kBufferData; }
};

// m_pSystem is taken from m_pOwnSystem, which works because the class declares the owner first and
// members are initialised in declaration order.
CSimulatorTransport::CSimulatorTransport()
    : CUsbPrintTransport(SNoDevice{}),
      m_pOwnSystem(MakeSystemSimulatorSystem()),
      m_pSystem(m_pOwnSystem.get()),
      m_clock(SystemClock())
{
}

CSimulatorTransport::CSimulatorTransport(ISimulatorSystem& system, IClock& clock)
    : CUsbPrintTransport(SNoDevice{}), m_pSystem(&system), m_clock(clock)
{
}

CSimulatorTransport::~CSimulatorTransport()
{
    // Only an explicit close tells the simulator that the client went away.
    if (m_view.pData)
        m_pSystem->UnmapMemory(m_view);
    m_view = {};
}

std::uint8_t CSimulatorTransport::Read8(std::size_t offset) const
{
    return m_view.pData[offset];
}

// Goes byte by byte because an offset read from the memory may be odd, where a direct 16-bit
// access would be misaligned.
std::uint16_t CSimulatorTransport::Read16(std::size_t offset) const
{
    const std::uint8_t bytes[2] = {m_view.pData[offset], m_view.pData[offset + 1]};
    std::uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::uint32_t CSimulatorTransport::Read32(std::size_t offset) const
{
    std::uint8_t bytes[4];
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = m_view.pData[offset + i];
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The range must already be checked. Length 0 skips memcpy because the target may then be null, as
// the data pointer of an empty vector can be.
void CSimulatorTransport::ReadBlock(std::size_t offset, std::uint8_t* target, std::size_t length) const
{
    if (length > 0)
        std::memcpy(target, const_cast<const std::uint8_t*>(m_view.pData + offset), length);
}

void CSimulatorTransport::WriteBlock(std::size_t offset, const std::uint8_t* source, std::size_t length)
{
    if (length > 0)
        std::memcpy(const_cast<std::uint8_t*>(m_view.pData + offset), source, length);
}

void CSimulatorTransport::Write8(std::size_t offset, std::uint8_t value)
{
    m_view.pData[offset] = value;
}

void CSimulatorTransport::Write16(std::size_t offset, std::uint16_t value)
{
    std::uint8_t bytes[2];
    std::memcpy(bytes, &value, sizeof value);
    m_view.pData[offset] = bytes[0];
    m_view.pData[offset + 1] = bytes[1];
}

void CSimulatorTransport::Write32(std::size_t offset, std::uint32_t value)
{
    std::uint8_t bytes[4];
    std::memcpy(bytes, &value, sizeof value);
    for (std::size_t i = 0; i < 4; ++i)
        m_view.pData[offset + i] = bytes[i];
}

// Copies a buffer's offset and sizes into locals, so that a later change in the memory cannot move
// the range checked here. The header must lie inside the view before its fields are read, and then
// the data area must too: offset 512 with capacity 4096 needs a view of at least 512 + 7 + 4096 =
// 4615 bytes. The values have 16 bits, so these sums cannot overflow.
bool CSimulatorTransport::ReadBuffer(std::size_t descriptorOffset, SBuffer& buffer) const
{
    buffer.nOffset = Read16(descriptorOffset);
    if (buffer.nOffset + kBufferData > m_view.nSize)
        return false;
    buffer.nPacketSize = Read16(buffer.nOffset + kBufferPacketSize);
    buffer.nCapacity = Read16(buffer.nOffset + kBufferCapacity);
    return buffer.Data() + buffer.nCapacity <= m_view.nSize;
}

// Also registers the client: OpenDevicePath leaves the client field 0, and the first check
// afterwards writes this process's id there.
bool CSimulatorTransport::IsConnected()
{
    if (!m_view.pData || !m_pSystem->ViewIntact(m_view))
        return false;
    if (Read32(kClientWindow) == 0)
        Write32(kClientWindow, m_pSystem->ClientId());
    return (Read8(kFlags1) & kFlags1Connected) != 0;
}

// One request and its acknowledgement. A stale acknowledgement (from an exchange that timed out)
// is cleared first so that it cannot answer this one.
bool CSimulatorTransport::Exchange(EEvent request, EEvent acknowledge)
{
    m_pSystem->ResetEvent(acknowledge);
    m_pSystem->SetEvent(request);
    // The memory may have been cut short while the simulator had it: the caller reads it next.
    if (!m_pSystem->WaitEvent(acknowledge, kAcknowledgeTimeoutMs) || !m_pSystem->ViewIntact(m_view))
        return false;
    // A manual-reset event stays signalled until it is cleared.
    m_pSystem->ResetEvent(acknowledge);
    return true;
}

bool CSimulatorTransport::Setup(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t length)
{
    // Raised before the first setup field changes and lowered only after the exchange, so the flag
    // spans the whole handover.
    Write8(kSetupWriting, 1);
    Write8(kSetupRequestType, requestType);
    Write8(kSetupRequest, request);
    Write16(kSetupValue, value);
    Write16(kSetupIndex, 0);
    Write16(kSetupLength, length);
    const bool acknowledged = Exchange(kControlRequest, kControlAcknowledge);
    Write8(kSetupWriting, 0);
    return acknowledged;
}

// There is no path to look for: the printer name alone leads OpenDevicePath to the memory.
bool CSimulatorTransport::FindDevicePath()
{
    return true;
}

bool CSimulatorTransport::OpenDevicePath()
{
    CloseDevice();
    m_view = m_pSystem->MapMemory(Name());
    if (!m_view.pData)
        return false;
    // The fixed fields are used later without a range check of their own, so a view shorter than
    // 36 + 260 = 296 bytes is given back here.
    if (m_view.nSize < kHeaderSize) {
        m_pSystem->UnmapMemory(m_view);
        m_view = {};
        return false;
    }
    Write32(kClientWindow, 0);
    Write32(kNotifyWindow, m_dwNotifyWindow);
    if ((Read8(kFlags1) & kFlags1Connected) == 0) {
        m_pSystem->UnmapMemory(m_view);
        m_view = {};
        return false;
    }
    // The device-change notification to the window has no counterpart here.
    return true;
}

void CSimulatorTransport::CloseDevice()
{
    m_vecBulkInPending.clear();
    m_nBulkInPendingPosition = 0;
    if (!m_view.pData)
        return;
    // The event has to be set before UnmapMemory, which also lets the events go. The view is
    // tested first because reading the flag touches the memory.
    if (m_pSystem->ViewIntact(m_view) && (Read8(kFlags1) & kFlags1Connected))
        m_pSystem->SetEvent(kDisconnect);
    m_pSystem->UnmapMemory(m_view);
    m_view = {};
}

bool CSimulatorTransport::IsDeviceOpen() const
{
    return m_view.pData != nullptr;
}

// The data stage starts with four bytes, the request, the value's high and low byte and 0, and the
// setup length counts them. Value 0x1234 with 10 data bytes sends 01 12 34 00 in front and
// announces 14. Only the first chunk loses room to them: with capacity 4096, 5000 data bytes go as
// 4092 and then 908.
bool CSimulatorTransport::VendorWrite(std::uint16_t value, const std::uint8_t* data, std::size_t length)
{
    if (!IsConnected() || length + 4 > 0xFFFF)
        return false;
    if (!Setup(kVendorOut, kVendorRequest, value, static_cast<std::uint16_t>(length + 4)))
        return false;
    SBuffer buffer;
    // A capacity below 4 has no room for the prefix, and the unsigned subtraction of 4 further
    // down would wrap around.
    if (!ReadBuffer(kControlBufferOffset, buffer) || buffer.nCapacity < 4)
        return false;
    const std::uint8_t prefix[4] = {kVendorRequest, static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value & 0xFF), 0};
    Write8(buffer.nOffset + kBufferStage, 1);
    for (std::size_t i = 0; i < 4; ++i)
        Write8(buffer.Data() + i, prefix[i]);
    std::size_t chunk = std::min(length, buffer.nCapacity - 4);
    WriteBlock(buffer.Data() + 4, data, chunk);
    Write16(buffer.nOffset + kBufferByteCount, static_cast<std::uint16_t>(chunk + 4));
    // A lost chunk ends the write: the printer never got the whole request.
    if (!Exchange(kControlRequest, kControlAcknowledge))
        return false;
    std::size_t sent = chunk;
    while (sent < length) {
        chunk = std::min(length - sent, buffer.nCapacity);
        WriteBlock(buffer.Data(), data + sent, chunk);
        Write16(buffer.nOffset + kBufferByteCount, static_cast<std::uint16_t>(chunk));
        if (!Exchange(kControlRequest, kControlAcknowledge))
            return false;
        sent += chunk;
    }
    // The closing exchange: stage flag back to 0 and no bytes. The write counts as done only when
    // this is acknowledged too.
    Write8(buffer.nOffset + kBufferStage, 0);
    Write16(buffer.nOffset + kBufferByteCount, 0);
    return Exchange(kControlRequest, kControlAcknowledge);
}

// Returns the number of bytes copied, at most `length`, or -1. `setupLength` is what the simulator
// is asked for and may exceed `length`; bytes beyond `length` are dropped.
int CSimulatorTransport::ReadIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t setupLength, std::uint8_t* target, std::size_t length)
{
    if (!IsConnected() || !Setup(requestType, request, value, setupLength))
        return -1;
    SBuffer buffer;
    if (!ReadBuffer(kControlBufferOffset, buffer))
        return -1;
    Write8(buffer.nOffset + kBufferStage, 0);
    if (!Exchange(kControlRequest, kControlAcknowledge))
        return -1;
    std::size_t copied = 0;
    for (;;) {
        // Fetched again after each exchange and held in a local, so the value checked against the
        // capacity is the one used for the copy.
        const std::size_t count = Read16(buffer.nOffset + kBufferByteCount);
        if (count > buffer.nCapacity)
            return -1;
        const std::size_t take = std::min(count, length - copied);
        ReadBlock(buffer.Data(), target + copied, take);
        copied += take;
        if (count == 0 || copied >= length)
            break;
        // A full packet means more may follow; a short one ends the transfer.
        if (buffer.nPacketSize == 0)
            return -1;
        // With packets of 64 bytes, a count of 128 asks for another chunk, while 100 leaves a
        // remainder of 36 and ends the loop. The zero test above keeps this remainder defined.
        if (count % buffer.nPacketSize != 0)
            break;
        if (!Exchange(kControlRequest, kControlAcknowledge))
            return -1;
    }
    // The closing exchange, with the stage flag the other way round from a write. If it fails the
    // result is -1, although bytes are already in `target`.
    Write8(buffer.nOffset + kBufferStage, 1);
    Write16(buffer.nOffset + kBufferByteCount, 0);
    if (!Exchange(kControlRequest, kControlAcknowledge))
        return -1;
    return static_cast<int>(copied);
}

int CSimulatorTransport::VendorRead(std::uint16_t value, std::uint8_t* buffer, std::size_t length)
{
    if (length > 0xFFFF)
        return -1;
    return ReadIn(kVendorIn, kVendorRequest, value, static_cast<std::uint16_t>(length), buffer, length);
}

// Asks for the full identification length whatever the capacity is; ReadIn then copies only what
// fits.
int CSimulatorTransport::ReadRawDeviceId(std::uint8_t* buffer, std::size_t capacity)
{
    return ReadIn(kClassIn, kGetDeviceId, 0, kDeviceIdLength, buffer, std::min<std::size_t>(capacity, kDeviceIdLength));
}

// Makes one offer and returns the bytes taken, which may be fewer than `length`, 0 when the
// simulator refuses for now, or -1 on failure.
int CSimulatorTransport::OfferBulk(const std::uint8_t* data, std::size_t length)
{
    if (!IsConnected())
        return -1;
    if (Read8(kFlags0) & kFlags0RefuseBulk)
        return 0;
    SBuffer buffer;
    // Capacity 0 is a failure, since a chunk of 0 bytes would look like a refusal to BulkOut and
    // be retried.
    if (!ReadBuffer(kBulkOutBufferOffset, buffer) || buffer.nCapacity == 0)
        return -1;
    const std::size_t chunk = std::min(length, buffer.nCapacity);
    WriteBlock(buffer.Data(), data, chunk);
    Write8(buffer.nOffset + kBufferStage, 1);
    Write16(buffer.nOffset + kBufferByteCount, static_cast<std::uint16_t>(chunk));
    if (!Exchange(kBulkOutRequest, kBulkOutAcknowledge))
        return -1;
    return static_cast<int>(chunk);
}

// Repeats offers until everything is taken: with capacity 16384, 40000 bytes go as 16384, 16384
// and 7232. The refusal limit applies to an unbroken run of refusals, not to the whole write,
// because each accepted chunk starts the count anew. On false, part of the data may already have
// been taken.
bool CSimulatorTransport::BulkOut(const std::uint8_t* data, std::size_t length)
{
    if (length > 0 && !data)
        return false;
    std::chrono::steady_clock::time_point refusedSince{};
    bool refusing = false;
    std::size_t sent = 0;
    while (sent < length) {
        const int taken = OfferBulk(data + sent, length - sent);
        if (taken < 0)
            return false;
        if (taken > 0) {
            sent += static_cast<std::size_t>(taken);
            refusing = false;
            continue;
        }
        const auto now = m_clock.Now();
        if (!refusing) {
            refusing = true;
            refusedSince = now;
        } else if (now - refusedSince >= std::chrono::milliseconds(kBulkRefusalLimitMs)) {
            return false;
        }
        m_clock.Sleep(std::chrono::milliseconds(kBulkRefusalPauseMs));
    }
    return true;
}

// A read answered from pending bytes returns just those, even if fewer than asked for, and does
// not turn to the simulator. If 10 bytes are wanted and the simulator hands over 64, 10 are
// returned and 54 are kept.
int CSimulatorTransport::BulkIn(std::uint8_t* target, std::size_t length)
{
    if (length > 0 && !target)
        return -1;
    // Bytes the simulator handed over beyond an earlier request come first, so none is lost.
    if (m_nBulkInPendingPosition < m_vecBulkInPending.size() && length > 0) {
        const std::size_t take = std::min(length, m_vecBulkInPending.size() - m_nBulkInPendingPosition);
        std::memcpy(target, m_vecBulkInPending.data() + m_nBulkInPendingPosition, take);
        m_nBulkInPendingPosition += take;
        return static_cast<int>(take);
    }
    if (!IsConnected())
        return -1;
    SBuffer buffer;
    if (!ReadBuffer(kBulkInBufferOffset, buffer))
        return -1;
    if (!Exchange(kBulkInRequest, kBulkInAcknowledge))
        return -1;
    Write8(buffer.nOffset + kBufferStage, 0);
    const std::size_t count = Read16(buffer.nOffset + kBufferByteCount);
    // The capacity was checked against the view, so this one test covers both copies below.
    if (count > buffer.nCapacity)
        return -1;
    const std::size_t take = std::min(count, length);
    ReadBlock(buffer.Data(), target, take);
    // The rest waits for the next reads, which take it from the front by a read position.
    m_vecBulkInPending.resize(count - take);
    m_nBulkInPendingPosition = 0;
    ReadBlock(buffer.Data() + take, m_vecBulkInPending.data(), count - take);
    return static_cast<int>(take);
}

bool CSimulatorTransport::PrintFile(const std::string& path, const std::string& /*documentName*/)
{
    // The name and its zero must fit; a cut name would make the simulator write elsewhere.
    if (!IsConnected() || path.empty() || path.size() + 1 > kOutputFileNameCapacity ||
        path.find('\0') != std::string::npos)
        return false;
    WriteBlock(kOutputFileName, reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
    // An earlier, longer name may still have bytes behind this one.
    Write8(kOutputFileName + path.size(), 0);
    return Exchange(kOutputFileRequest, kOutputFileAcknowledge);
}
