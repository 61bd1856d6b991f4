/*
 * Drives the simulated printer from the client side of its shared memory, so a test can make
 * control, bulk and output-file requests itself. Open must succeed first, because the requests and
 * flag readers use the mapping and the events unchecked. A request is written into the memory,
 * then Exchange sets its event and waits for the matching acknowledgement. Control requests begin
 * with Setup, go on with data exchanges through one buffer and finish with a closing exchange, so
 * one request has to end before the next begins.
 */
#include "tests/usb_sim/sim_memory_client.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "controller/transport/shared_object_name.h"

using namespace simmem;

CSimMemoryClient::~CSimMemoryClient()
{
    Close();
}

bool CSimMemoryClient::Open(const std::string& printerName)
{
    Close();
    const int fd = shm_open(SharedMemoryName(printerName).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat info {};
    // Later offsets are used without a bounds check, so an object shorter than the layout is
    // refused here; touching pages beyond its end would raise SIGBUS.
    if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kSimMemorySize)) {
        close(fd);
        return false;
    }
    void* view = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (view == MAP_FAILED)
        return false;
    m_pView = static_cast<std::uint8_t*>(view);
    m_nSize = static_cast<std::size_t>(info.st_size);
    // When an event cannot be opened, the view and the events opened so far are kept until the
    // next Close, which Open and the destructor both call.
    for (int i = 0; i < kEventCount; ++i)
        if (!(m_pEvents[i] = CSharedEvent::Open(kEventNames[i])))
            return false;
    return true;
}

void CSimMemoryClient::Close()
{
    // The null check lets Close run repeatedly, or before any Open.
    if (m_pView != nullptr)
        munmap(m_pView, m_nSize);
    m_pView = nullptr;
    for (auto& event : m_pEvents)
        event.reset();
}

bool CSimMemoryClient::Connected() const
{
    return (m_pView[kFlags1] & kFlags1Connected) != 0;
}
bool CSimMemoryClient::RefusesBulk() const
{
    return (m_pView[kFlags0] & kFlags0RefuseBulk) != 0;
}

std::uint16_t CSimMemoryClient::Field16(std::size_t offset) const
{
    // Copying the bytes permits odd offsets and gives the value in the host's byte order, as Put16
    // stores it.
    std::uint16_t value;
    std::memcpy(&value, m_pView + offset, 2);
    return value;
}

void CSimMemoryClient::Put16(std::size_t offset, std::uint16_t value)
{
    std::memcpy(m_pView + offset, &value, 2);
}

bool CSimMemoryClient::Exchange(EEvent request, EEvent acknowledge)
{
    ++m_nExchanges;
    m_pEvents[request]->Set();
    const bool acknowledged = m_pEvents[acknowledge]->Wait(kAcknowledgeTimeoutMs);
    // Cleared after a timeout too, so a set acknowledgement does not satisfy the next wait.
    m_pEvents[acknowledge]->Reset();
    return acknowledged;
}

bool CSimMemoryClient::Setup(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t length)
{
    // Counting restarts here, so after Setup the count is 1 and the data and closing exchanges add
    // to it.
    m_nExchanges = 0;
    m_pView[kSetupWriting] = 1;
    m_pView[kSetupRequestType] = type;
    m_pView[kSetupRequest] = request;
    Put16(kSetupValue, value);
    Put16(kSetupIndex, 0);
    Put16(kSetupLength, length);
    const bool ok = Exchange(kControlRequest, kControlAcknowledge);
    m_pView[kSetupWriting] = 0;
    return ok;
}

bool CSimMemoryClient::VendorWrite(std::uint16_t code, const std::vector<std::uint8_t>& data)
{
    // The announced length includes the four header bytes sent in front of the data.
    if (!Setup(kVendorOut, kVendorRequest, code, static_cast<std::uint16_t>(data.size() + 4)))
        return false;
    const std::size_t control = Field16(kControlBufferOffset);
    const std::size_t capacity = Field16(control + kBufferCapacity);
    std::uint8_t* area = m_pView + control + kBufferData;
    m_pView[control + kBufferStage] = 1;
    const std::uint8_t header[4] = {kVendorRequest, static_cast<std::uint8_t>(code >> 8),
                                    static_cast<std::uint8_t>(code), 0};
    std::memcpy(area, header, 4);
    // Only the first chunk shares the buffer with the header. With capacity C and 2C + 100 bytes
    // of data, the chunks carry C - 4, C and 104 bytes.
    std::size_t first = std::min(capacity - 4, data.size());
    if (first > 0)  // an empty request may have no buffer: memcpy must not see its null
        std::memcpy(area + 4, data.data(), first);
    Put16(control + kBufferByteCount, static_cast<std::uint16_t>(first + 4));
    if (!Exchange(kControlRequest, kControlAcknowledge))
        return false;
    for (std::size_t offset = first; offset < data.size();) {
        const std::size_t chunk = std::min(capacity, data.size() - offset);
        std::memcpy(area, data.data() + offset, chunk);
        Put16(control + kBufferByteCount, static_cast<std::uint16_t>(chunk));
        if (!Exchange(kControlRequest, kControlAcknowledge))
            return false;
        offset += chunk;
    }
    // The closing exchange carries no bytes and has the opposite stage value to the data: 0 after
    // a write, 1 after a read.
    m_pView[control + kBufferStage] = 0;
    Put16(control + kBufferByteCount, 0);
    return Exchange(kControlRequest, kControlAcknowledge);
}

std::optional<std::vector<std::uint8_t>> CSimMemoryClient::ReadStages(std::uint8_t type, std::uint8_t request,
                                                                      std::uint16_t value, std::uint16_t length)
{
    if (!Setup(type, request, value, length))
        return std::nullopt;
    const std::size_t control = Field16(kControlBufferOffset);
    const std::size_t packet = Field16(control + kBufferPacketSize);
    std::vector<std::uint8_t> result;
    m_pView[control + kBufferStage] = 0;
    for (;;) {
        if (!Exchange(kControlRequest, kControlAcknowledge))
            return std::nullopt;
        const std::size_t count = Field16(control + kBufferByteCount);
        // The subtraction cannot wrap, because the loop ends as soon as the result holds `length`
        // bytes.
        const std::size_t take = std::min(count, length - result.size());
        result.insert(result.end(), m_pView + control + kBufferData, m_pView + control + kBufferData + take);
        // A count that is not a multiple of the packet size ends the reply. With 64-byte packets,
        // a 64-byte reply to a 200-byte read needs one more exchange, whose count of 0 ends it.
        if (count == 0 || packet == 0 || count % packet != 0 || result.size() >= length)
            break;
    }
    m_pView[control + kBufferStage] = 1;
    Put16(control + kBufferByteCount, 0);
    if (!Exchange(kControlRequest, kControlAcknowledge))
        return std::nullopt;
    return result;
}

std::optional<std::vector<std::uint8_t>> CSimMemoryClient::VendorRead(std::uint16_t code, std::uint16_t length)
{
    return ReadStages(kVendorIn, kVendorRequest, code, length);
}

std::optional<std::string> CSimMemoryClient::DeviceId()
{
    auto bytes = ReadStages(kClassIn, 0, 0, kDeviceIdLength);
    // The two length bytes are skipped without being compared with the bytes received.
    if (!bytes || bytes->size() < 2)
        return std::nullopt;
    return std::string(bytes->begin() + 2, bytes->end());
}

int CSimMemoryClient::BulkOut(const std::vector<std::uint8_t>& data)
{
    if (RefusesBulk())
        return 0;
    const std::size_t buffer = Field16(kBulkOutBufferOffset);
    // Whatever exceeds the buffer is left out, so the caller goes on from the returned count.
    const std::size_t count = std::min<std::size_t>(Field16(buffer + kBufferCapacity), data.size());
    if (count > 0)
        std::memcpy(m_pView + buffer + kBufferData, data.data(), count);
    m_pView[buffer + kBufferStage] = 1;
    Put16(buffer + kBufferByteCount, static_cast<std::uint16_t>(count));
    return Exchange(kBulkOutRequest, kBulkOutAcknowledge) ? static_cast<int>(count) : -1;
}

std::optional<std::vector<std::uint8_t>> CSimMemoryClient::BulkIn(std::size_t maximum)
{
    const std::size_t buffer = Field16(kBulkInBufferOffset);
    if (!Exchange(kBulkInRequest, kBulkInAcknowledge))
        return std::nullopt;
    m_pView[buffer + kBufferStage] = 0;
    // The count is read after the acknowledgement; bytes beyond `maximum` are not returned.
    const std::size_t count = std::min<std::size_t>(Field16(buffer + kBufferByteCount), maximum);
    return std::vector<std::uint8_t>(m_pView + buffer + kBufferData, m_pView + buffer + kBufferData + count);
}

bool CSimMemoryClient::OutputFile(const std::string& path)
{
    // Clearing the field and copying at most capacity - 1 bytes keeps the name null-terminated; a
    // longer path is cut.
    std::memset(m_pView + kOutputFileName, 0, kOutputFileNameCapacity);
    std::memcpy(m_pView + kOutputFileName, path.data(), std::min(path.size(), kOutputFileNameCapacity - 1));
    return Exchange(kOutputFileRequest, kOutputFileAcknowledge);
}

void CSimMemoryClient::SignalDisconnect()
{
    // Nothing is awaited here, so a caller has to watch for the effect elsewhere.
    m_pEvents[kDisconnect]->Set();
}
