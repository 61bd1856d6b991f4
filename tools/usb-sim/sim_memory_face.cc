#include "tools/usb-sim/sim_memory_face.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "controller/transport/shared_object_name.h"
#include "tools/usb-sim/sim_shared_memory.h"

namespace {

using namespace simmem;

// How long a serving thread waits for its request before it looks at the stop flag again.
constexpr int kServeWaitMs = 50;
// How long the control thread looks for the next exchange of a transfer before it sleeps.
constexpr int kTransferSpinMicroseconds = 50;
// How often the connected flag is brought up to date.
constexpr int kBusWatchMs = 10;
// An output file larger than this is not print data for this printer.
constexpr std::size_t kMaxOutputFile = 64 << 20;

}  // namespace

CSimMemoryFace::CSimMemoryFace(IUsbPrinterFunction& printer, CSimLog& log, SSimMemoryFaceOptions options)
    : m_printer(printer),
      m_log(log),
      m_options(std::move(options)),
      m_strMemoryName(SharedMemoryName(m_options.strPrinterName))
{
}

CSimMemoryFace::~CSimMemoryFace()
{
    Stop();
}

std::uint16_t CSimMemoryFace::Read16(std::size_t offset) const
{
    std::uint16_t value;
    std::memcpy(&value, m_pView + offset, sizeof value);
    return value;
}

void CSimMemoryFace::Write16(std::size_t offset, std::uint16_t value)
{
    std::memcpy(m_pView + offset, &value, sizeof value);
}

bool CSimMemoryFace::Start(std::string& error)
{
    if (!CreateSimSharedMemory(m_strMemoryName, kSimMemorySize, m_memory, error))
        return false;
    m_bCreatedMemory = true;
    m_pView = m_memory.pView;

    // The events' names carry no printer name: one simulator of this user serves them at a time,
    // the one that holds their lock. Events left by a simulator that was killed are made anew, so
    // that a client still holding the old ones fails and opens again.
    if (!TakeSimEventLock(m_eventLock, error)) {
        Stop();
        return false;
    }
    for (int i = 0; i < kEventCount; ++i) {
        CSharedEvent::Remove(kEventNames[i]);
        m_pEvents[i] = CSharedEvent::OpenOrCreate(kEventNames[i]);
        if (!m_pEvents[i]) {
            error = std::string("cannot create the event \"") + kEventNames[i] + "\" (it may be another user's)";
            Stop();
            return false;
        }
        // A request left signalled by a client of an earlier simulator is not one for this one.
        m_pEvents[i]->Reset();
    }

    // The memory is zero-filled by its creation; only the layout is written.
    const struct {
        std::size_t offsetField;
        std::size_t buffer;
        std::uint16_t capacity;
    } buffers[] = {
        {kControlBufferOffset, kSimControlBuffer, kSimControlCapacity},
        {kBulkOutBufferOffset, kSimBulkOutBuffer, kSimBulkCapacity},
        {kBulkInBufferOffset, kSimBulkInBuffer, kSimBulkInCapacity},
    };
    for (const auto& buffer : buffers) {
        Write16(buffer.offsetField, static_cast<std::uint16_t>(buffer.buffer));
        Write16(buffer.buffer + kBufferPacketSize, kSimPacketSize);
        Write16(buffer.buffer + kBufferCapacity, buffer.capacity);
    }
    UpdateFlags();

    m_bStop = false;
    m_threads.emplace_back([this] { ServeControl(); });
    m_threads.emplace_back([this] { ServeBulkOut(); });
    m_threads.emplace_back([this] { ServeBulkIn(); });
    m_threads.emplace_back([this] { ServeOutputFile(); });
    m_threads.emplace_back([this] { WatchBus(); });
    m_log.Line("shared memory \"" + std::string(m_strMemoryName.substr(1)) + "\" (" + std::to_string(kSimMemorySize) +
               " bytes) and events ready");
    return true;
}

void CSimMemoryFace::Stop()
{
    m_bStop = true;
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    if (m_pView != nullptr) {
        // A client still mapped sees the printer gone.
        if (SimSharedMemoryIntact(m_memory))
            m_pView[kFlags1] = 0;
        m_pView = nullptr;
    }
    if (m_bCreatedMemory)
        RemoveSimSharedMemory(m_strMemoryName, m_memory);
    m_bCreatedMemory = false;
    // The events are this face's while it holds their lock: none is left behind.
    for (int i = 0; i < kEventCount; ++i) {
        if (m_pEvents[i])
            CSharedEvent::Remove(kEventNames[i]);
        m_pEvents[i].reset();
    }
    ReleaseSimEventLock(m_eventLock);
}

void CSimMemoryFace::UpdateFlags()
{
    m_pView[kFlags0] = m_options.bRefuseBulk ? kFlags0RefuseBulk : 0;
    m_pView[kFlags1] = m_printer.Connected() ? kFlags1Connected : 0;
}

bool CSimMemoryFace::WaitRequest(EEvent event, int spinMicroseconds)
{
    if (!m_pEvents[event]->Wait(kServeWaitMs, spinMicroseconds) || m_bStop)
        return false;
    m_pEvents[event]->Reset();
    return CheckMemory();
}

bool CSimMemoryFace::CheckMemory()
{
    if (m_bBroken)
        return false;
    if (SimSharedMemoryIntact(m_memory))
        return true;
    // Touching the cut-off part would fault: serve nothing more, and say why once.
    if (!m_bBroken.exchange(true))
        m_log.Line("the shared memory was made smaller by another process; no longer serving");
    return false;
}

void CSimMemoryFace::Acknowledge(EEvent event)
{
    if (m_options.bNeverAcknowledge)
        return;
    m_pEvents[event]->Set();
}

void CSimMemoryFace::WatchBus()
{
    bool connected = m_printer.Connected();
    while (!m_bStop) {
        if (m_pEvents[kDisconnect]->Wait(kBusWatchMs)) {
            m_pEvents[kDisconnect]->Reset();
            m_log.Line("client closed its connection");
        }
        const bool now = m_printer.Connected();
        if (now != connected)
            m_log.Line(now ? "connected flag set" : "connected flag cleared");
        connected = now;
        if (CheckMemory())
            UpdateFlags();
    }
}

void CSimMemoryFace::ServeControl()
{
    while (!m_bStop) {
        // Within a transfer the client's next exchange follows at once: looking for it a little
        // before sleeping spares it a wake-up of this thread for each of them.
        const int spin = m_transfer.bActive ? kTransferSpinMicroseconds : 0;
        if (WaitRequest(kControlRequest, spin))
            HandleControlExchange();
    }
}

void CSimMemoryFace::HandleSetup()
{
    STransfer transfer;
    transfer.bActive = true;
    transfer.requestType = m_pView[kSetupRequestType];
    transfer.request = m_pView[kSetupRequest];
    transfer.value = Read16(kSetupValue);
    transfer.length = Read16(kSetupLength);
    const bool in = (transfer.requestType & 0x80) != 0;
    if (in) {
        // The whole answer is made now; the data exchanges then hand it out chunk by chunk.
        const SUsbSetup setup{transfer.requestType, transfer.request, transfer.value, 0, transfer.length};
        transfer.bRefused = !m_printer.ControlTransfer(setup, {}, transfer.data);
        if (transfer.data.size() > transfer.length)
            transfer.data.resize(transfer.length);
    }
    m_transfer = std::move(transfer);
    // A refused read is not acknowledged, so the client's read fails as a stalled one does.
    if (!m_transfer.bRefused)
        Acknowledge(kControlAcknowledge);
}

void CSimMemoryFace::HandleControlExchange()
{
    if (m_pView[kSetupWriting] == 1) {
        HandleSetup();
        return;
    }
    std::uint8_t* buffer = Buffer(kSimControlBuffer);
    const std::uint8_t stage = buffer[kBufferStage];
    if (!m_transfer.bActive) {
        m_log.Line("control exchange without a setup; not acknowledged");
        return;
    }
    const bool in = (m_transfer.requestType & 0x80) != 0;
    if (in) {
        if (stage != 0) {  // the closing exchange
            m_transfer.bActive = false;
            Acknowledge(kControlAcknowledge);
            return;
        }
        const std::size_t count =
            std::min<std::size_t>(kSimControlCapacity, m_transfer.data.size() - m_transfer.nPosition);
        if (count > 0)
            std::memcpy(buffer + kBufferData, m_transfer.data.data() + m_transfer.nPosition, count);
        m_transfer.nPosition += count;
        Write16(kSimControlBuffer + kBufferByteCount, static_cast<std::uint16_t>(count));
        Acknowledge(kControlAcknowledge);
        return;
    }
    if (stage == 1) {  // a chunk of the data stage
        const std::size_t count =
            std::min<std::size_t>(Read16(kSimControlBuffer + kBufferByteCount), kSimControlCapacity);
        if (m_transfer.data.size() + count > m_transfer.length) {
            m_log.Line("control write longer than its setup (" + std::to_string(m_transfer.length) +
                       " bytes); not acknowledged");
            m_transfer.bActive = false;
            return;
        }
        m_transfer.data.insert(m_transfer.data.end(), buffer + kBufferData, buffer + kBufferData + count);
        Acknowledge(kControlAcknowledge);
        return;
    }
    // The closing exchange: the printer takes the whole request now.
    m_transfer.bActive = false;
    const SUsbSetup setup{m_transfer.requestType, m_transfer.request, m_transfer.value, 0, m_transfer.length};
    std::vector<std::uint8_t> unused;
    if (m_printer.ControlTransfer(setup, m_transfer.data, unused))
        Acknowledge(kControlAcknowledge);
}

void CSimMemoryFace::ServeBulkOut()
{
    std::uint8_t* buffer = Buffer(kSimBulkOutBuffer);
    while (!m_bStop) {
        if (!WaitRequest(kBulkOutRequest))
            continue;
        const std::size_t count = std::min<std::size_t>(Read16(kSimBulkOutBuffer + kBufferByteCount), kSimBulkCapacity);
        m_log.Line("bulk out (" + std::to_string(count) + " bytes)");
        const std::size_t taken = m_printer.BulkOut({buffer + kBufferData, count});
        if (taken < count) {
            // The client counts every byte it copied as taken: a refusal must not be acknowledged.
            m_log.Line("bulk out of " + std::to_string(count) + " bytes refused; not acknowledged");
            continue;
        }
        buffer[kBufferStage] = 0;
        Acknowledge(kBulkOutAcknowledge);
    }
}

void CSimMemoryFace::ServeBulkIn()
{
    std::uint8_t* buffer = Buffer(kSimBulkInBuffer);
    while (!m_bStop) {
        if (!WaitRequest(kBulkInRequest))
            continue;
        const std::vector<std::uint8_t> chunk = m_printer.BulkIn(kSimBulkInCapacity);
        m_log.Line("bulk in (" + std::to_string(chunk.size()) + " bytes given)");
        if (!chunk.empty())  // an empty vector may hold no buffer: memcpy must not see its null
            std::memcpy(buffer + kBufferData, chunk.data(), chunk.size());
        Write16(kSimBulkInBuffer + kBufferByteCount, static_cast<std::uint16_t>(chunk.size()));
        buffer[kBufferStage] = 1;
        Acknowledge(kBulkInAcknowledge);
    }
}

void CSimMemoryFace::ServeOutputFile()
{
    while (!m_bStop) {
        if (!WaitRequest(kOutputFileRequest))
            continue;
        const char* field = reinterpret_cast<const char*>(m_pView + kOutputFileName);
        const std::size_t length = strnlen(field, kOutputFileNameCapacity);
        if (length == 0 || length == kOutputFileNameCapacity) {
            m_log.Line("output file request without a zero-terminated file name; not acknowledged");
            continue;
        }
        const std::string name(field, length);
        // The client names the file: it is read as print data only, never followed through a
        // link, and only when it is a regular file of a printable size.
        std::vector<std::uint8_t> bytes;
        std::string why;
        if (!ReadSimOutputFile(name, kMaxOutputFile, bytes, why)) {
            m_log.Line("output file " + name + ": " + why + "; not acknowledged");
            continue;
        }
        const std::size_t done = bytes.size();
        const std::size_t taken = bytes.empty() ? 0 : m_printer.BulkOut(bytes);
        m_log.Line("output file " + name + ": " + std::to_string(done) + " bytes, " + std::to_string(taken) +
                   " printed");
        if (taken == bytes.size())
            Acknowledge(kOutputFileAcknowledge);
    }
}
