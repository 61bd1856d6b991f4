/*
 * Plays the device side of the shared memory protocol. The constructor lays out memory and events
 * and then starts Serve, which polls the request events; each request is handled under the mutex,
 * shown to the hook and acknowledged through the event that follows it in the enumeration. A
 * control transfer spans several requests: the setup picks the reply, later ones move data, and a
 * last one is the status stage. Tests give replies and bulk data beforehand and read a copy of the
 * record afterwards.
 */
#pragma once
// An in-test USB simulator on a thread of its own: it creates the shared memory and the nine
// events under a per-test QX70_SIM_PREFIX, answers the control protocol from a table of replies,
// records what the library sent, and lets a test break the memory on purpose.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "controller/transport/shared_event.h"
#include "controller/transport/shared_object_name.h"
#include "controller/transport/sim_memory_layout.h"

// These values are written into the memory as given, so a test can announce sizes that do not fit
// the real layout. With nSize below kSimMemorySize the buffers are not set up and requests are
// acknowledged without being handled.
struct SFakeSimLayout {
    std::size_t nSize = simmem::kSimMemorySize;
    std::uint16_t nControlCapacity = simmem::kSimControlCapacity;
    std::uint16_t nBulkCapacity = simmem::kSimBulkCapacity;
    std::uint16_t nPacketSize = simmem::kSimPacketSize;
    // Bytes of reply per exchange of a control read (the packet size unless set).
    std::size_t nReplyChunk = 0;
    bool bConnected = true;
};

struct SRecordedSetup {
    std::uint8_t nType, nRequest;
    std::uint16_t nValue, nIndex, nLength;
};

class CFakeSimulator {
public:
    CFakeSimulator(const std::string& printerName, const SFakeSimLayout& layout)
        : m_layout(layout), m_strName(SharedMemoryName(printerName))
    {
        for (int i = 0; i < simmem::kEventCount; ++i) {
            // Removing each event first discards one left by an earlier run, which might still be
            // set and look like a request.
            CSharedEvent::Remove(simmem::kEventNames[i]);
            m_pEvents[i] = CSharedEvent::OpenOrCreate(simmem::kEventNames[i]);
        }
        shm_unlink(m_strName.c_str());
        const int fd = shm_open(m_strName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(layout.nSize)) == 0) {
            void* view = mmap(nullptr, layout.nSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED)
                m_pMemory = static_cast<std::uint8_t*>(view);
        }
        // The mapping stays valid after the descriptor is closed.
        if (fd >= 0)
            close(fd);
        if (m_pMemory && layout.nSize >= simmem::kSimMemorySize) {
            PutBuffer(simmem::kControlBufferOffset, simmem::kSimControlBuffer, layout.nControlCapacity);
            PutBuffer(simmem::kBulkOutBufferOffset, simmem::kSimBulkOutBuffer, layout.nBulkCapacity);
            PutBuffer(simmem::kBulkInBufferOffset, simmem::kSimBulkInBuffer, layout.nBulkCapacity);
        }
        if (m_pMemory && layout.nSize > simmem::kFlags1)
            m_pMemory[simmem::kFlags1] = layout.bConnected ? simmem::kFlags1Connected : 0;
        // Started last, because Serve uses the events and the memory at once.
        m_thread = std::thread([this] { Serve(); });
    }
    ~CFakeSimulator()
    {
        // The thread must have ended before the memory is unmapped and the events are removed,
        // since Serve may be using them until then.
        m_bStop = true;
        m_thread.join();
        if (m_pMemory)
            munmap(m_pMemory, m_layout.nSize);
        shm_unlink(m_strName.c_str());
        for (int i = 0; i < simmem::kEventCount; ++i)
            CSharedEvent::Remove(simmem::kEventNames[i]);
    }
    CFakeSimulator(const CFakeSimulator&) = delete;
    CFakeSimulator& operator=(const CFakeSimulator&) = delete;

    // To be checked before Memory's result, Put16 or Get16 is used, as those do not test the
    // pointer.
    bool Ok() const { return m_pMemory != nullptr; }
    std::uint8_t* Memory() { return m_pMemory; }
    CSharedEvent& Event(simmem::EEvent event) { return *m_pEvents[event]; }

    // Copies in host byte order and needs no alignment of the offset.
    void Put16(std::size_t offset, std::uint16_t value) { std::memcpy(m_pMemory + offset, &value, 2); }
    std::uint16_t Get16(std::size_t offset) const
    {
        std::uint16_t value;
        std::memcpy(&value, m_pMemory + offset, 2);
        return value;
    }

    // The reply of a control read, by request value (device identification: value 0x10000).
    void SetReply(std::uint32_t value, std::vector<std::uint8_t> reply)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_replies[value] = std::move(reply);
    }
    void SetBulkIn(std::vector<std::uint8_t> data)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bulkIn = std::move(data);
    }
    // Runs on the simulator's thread before each acknowledgement, after the fake's own work.
    void SetHook(std::function<void(CFakeSimulator&, simmem::EEvent)> hook)
    {
        // The hook later runs with this mutex held, so it must not call SetReply, SetBulkIn,
        // SetHook or Record, which would lock it again. Memory, Put16, Get16 and Event take no
        // lock and can be used there.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_hook = std::move(hook);
    }
    // While off, requests are still taken and reset but neither recorded nor acknowledged, so the
    // library is left waiting. Turning it on again does not answer those already dropped.
    void SetAnswering(bool answering) { m_bAnswering = answering; }

    struct SRecord {
        std::vector<SRecordedSetup> setups;
        std::vector<std::vector<std::uint8_t>> controlChunks;  // data of each OUT exchange
        std::vector<std::vector<std::uint8_t>> controlWrites;  // each completed OUT request
        std::vector<std::size_t> replyChunks;                  // bytes given per IN exchange
        int nStatusStages = 0;
        std::vector<std::vector<std::uint8_t>> bulkOutChunks;
        std::vector<std::string> outputFiles;
        int nBulkInRequests = 0;
    };
    SRecord Record()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_record;
    }

private:
    void PutBuffer(std::size_t descriptor, std::size_t offset, std::uint16_t capacity)
    {
        // The descriptor holds only where the buffer starts, as 16 bits; packet size and capacity
        // stand in the buffer itself.
        Put16(descriptor, static_cast<std::uint16_t>(offset));
        Put16(offset + simmem::kBufferPacketSize, m_layout.nPacketSize);
        Put16(offset + simmem::kBufferCapacity, capacity);
    }

    void Serve()
    {
        using namespace simmem;
        const EEvent requests[] = {kControlRequest, kBulkOutRequest, kBulkInRequest, kOutputFileRequest};
        while (!m_bStop) {
            bool idle = true;
            for (EEvent request : requests) {
                if (!m_pEvents[request] || !m_pEvents[request]->Wait(0))
                    continue;
                idle = false;
                // Reset comes before the acknowledgement: once acknowledged, the library may set
                // the next request at once, and a later reset would wipe it out.
                m_pEvents[request]->Reset();
                if (!m_bAnswering)
                    continue;
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    Handle(request);
                    if (m_hook)
                        m_hook(*this, request);
                }
                // The acknowledgement is the next value after its request in EEvent, so the
                // enumeration must keep these pairs together. It is set after the lock is
                // released, when the record already holds this exchange.
                m_pEvents[request + 1]->Set();
            }
            if (idle)
                usleep(200);
        }
    }

    void Handle(simmem::EEvent request)
    {
        using namespace simmem;
        if (!m_pMemory || m_layout.nSize < kSimMemorySize)
            return;
        if (request == kControlRequest)
            HandleControl();
        else if (request == kBulkOutRequest) {
            const std::size_t at = kSimBulkOutBuffer;
            const std::size_t count = Get16(at + kBufferByteCount);
            m_record.bulkOutChunks.emplace_back(m_pMemory + at + kBufferData, m_pMemory + at + kBufferData + count);
        } else if (request == kBulkInRequest) {
            // Gives as much as the bulk capacity allows and keeps the rest for the next request.
            // With a capacity of 64 and 150 bytes waiting, four requests get 64, 64, 22 and 0
            // bytes.
            ++m_record.nBulkInRequests;
            const std::size_t at = kSimBulkInBuffer;
            const std::size_t count = std::min<std::size_t>(m_bulkIn.size(), m_layout.nBulkCapacity);
            if (count > 0)
                std::memcpy(m_pMemory + at + kBufferData, m_bulkIn.data(), count);
            Put16(at + kBufferByteCount, static_cast<std::uint16_t>(count));
            m_bulkIn.erase(m_bulkIn.begin(), m_bulkIn.begin() + static_cast<std::ptrdiff_t>(count));
        } else if (request == kOutputFileRequest) {
            // strnlen stops at the field's capacity, so a name that fills it without a terminating
            // zero is still read within bounds.
            m_record.outputFiles.emplace_back(
                reinterpret_cast<const char*>(m_pMemory + kOutputFileName),
                strnlen(reinterpret_cast<const char*>(m_pMemory + kOutputFileName), kOutputFileNameCapacity));
        }
    }

    void HandleControl()
    {
        using namespace simmem;
        const std::size_t at = kSimControlBuffer;
        // A raised kSetupWriting marks a new transfer and drops what was left of the previous one.
        // Nothing in this class lowers it, so the sender must do so before the data exchanges, or
        // they would be taken for setups.
        if (m_pMemory[kSetupWriting] == 1) {
            m_setup = {m_pMemory[kSetupRequestType], m_pMemory[kSetupRequest], Get16(kSetupValue), Get16(kSetupIndex),
                       Get16(kSetupLength)};
            m_record.setups.push_back(m_setup);
            m_pending.clear();
            // Setup values have 16 bits, so 0x10000 cannot collide with one. A value without a
            // stored reply gives an empty reply, and a longer reply is cut to the length asked
            // for.
            const std::uint32_t key = m_setup.nType == kClassIn ? 0x10000u : m_setup.nValue;
            m_reply = m_replies.count(key) ? m_replies[key] : std::vector<std::uint8_t>{};
            if (m_reply.size() > m_setup.nLength)
                m_reply.resize(m_setup.nLength);
            m_nReplyPos = 0;
            return;
        }
        const std::uint8_t stage = m_pMemory[at + kBufferStage];
        const std::size_t count = Get16(at + kBufferByteCount);
        if (m_setup.nType == kVendorOut) {
            // For a write, stage 1 carries data and anything else ends the request. A write
            // without data is therefore recorded as an empty entry, as m_pending was cleared at
            // setup.
            if (stage == 1) {
                m_record.controlChunks.emplace_back(m_pMemory + at + kBufferData, m_pMemory + at + kBufferData + count);
                m_pending.insert(m_pending.end(), m_pMemory + at + kBufferData, m_pMemory + at + kBufferData + count);
            } else {
                ++m_record.nStatusStages;
                m_record.controlWrites.push_back(m_pending);
            }
            return;
        }
        if (stage == 0) {
            const std::size_t chunk = m_layout.nReplyChunk ? m_layout.nReplyChunk : m_layout.nPacketSize;
            // Once the reply is used up this gives 0 bytes. With chunks of 64, a reply of 150
            // bytes goes out as 64, 64 and 22.
            const std::size_t give = std::min(chunk, m_reply.size() - m_nReplyPos);
            std::memcpy(m_pMemory + at + kBufferData, m_reply.data() + m_nReplyPos, give);
            m_nReplyPos += give;
            Put16(at + kBufferByteCount, static_cast<std::uint16_t>(give));
            m_record.replyChunks.push_back(give);
        } else {
            ++m_record.nStatusStages;
        }
    }

    SFakeSimLayout m_layout;
    std::string m_strName;
    std::uint8_t* m_pMemory = nullptr;
    std::unique_ptr<CSharedEvent> m_pEvents[simmem::kEventCount];
    // The two flags are atomic because the test's thread sets them while Serve reads them without
    // the mutex.
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bAnswering{true};
    std::mutex m_mutex;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_replies;
    std::vector<std::uint8_t> m_bulkIn;
    std::function<void(CFakeSimulator&, simmem::EEvent)> m_hook;
    SRecord m_record;
    // The transfer under way: setup, collected write data, and reply with its position are kept
    // here between the requests that make it up.
    SRecordedSetup m_setup{};
    std::vector<std::uint8_t> m_pending;
    std::vector<std::uint8_t> m_reply;
    std::size_t m_nReplyPos = 0;
    std::thread m_thread;
};
