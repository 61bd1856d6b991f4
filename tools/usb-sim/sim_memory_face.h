#pragma once
// The printer's side of the controller library's simulator transport: the shared memory
// "IPC Memory for <printer name>" and the nine events, served by one thread per request event.
// Control exchanges (a setup, then staged chunks of the control buffer) become one control
// transfer of the printer function; bulk and output-file exchanges become print data and bulk
// reads. The memory's connected flag follows the printer on the bus.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/transport/shared_event.h"
#include "controller/transport/sim_memory_layout.h"
#include "tools/printer-sim/sim_log.h"
#include "tools/usb-sim/sim_shared_memory.h"
#include "tools/usb-sim/usb_function.h"

struct SSimMemoryFaceOptions {
    std::string strPrinterName = "Vantor QX-70";
    bool bNeverAcknowledge = false;  // takes requests but never signals an acknowledgement
    bool bRefuseBulk = false;        // flags byte 0 bit 7: bulk writes not accepted
};

class CSimMemoryFace {
public:
    CSimMemoryFace(IUsbPrinterFunction& printer, CSimLog& log, SSimMemoryFaceOptions options);
    ~CSimMemoryFace();
    CSimMemoryFace(const CSimMemoryFace&) = delete;
    CSimMemoryFace& operator=(const CSimMemoryFace&) = delete;

    // Creates the memory (it must not exist yet) and the events, lays the memory out and starts
    // serving. False with `error` set when an object cannot be made.
    bool Start(std::string& error);
    // Stops serving and removes the memory and the events this face created.
    void Stop();

    // The POSIX name of the memory (with the test prefix, if any).
    const std::string& MemoryName() const { return m_strMemoryName; }
    // True once another process made the memory smaller: the face serves nothing more.
    bool Broken() const { return m_bBroken; }

private:
    struct STransfer {
        bool bActive = false;
        bool bRefused = false;
        std::uint8_t requestType = 0;
        std::uint8_t request = 0;
        std::uint16_t value = 0;
        std::uint16_t length = 0;
        std::vector<std::uint8_t> data;  // OUT: collected; IN: the answer
        std::size_t nPosition = 0;       // IN: bytes handed out so far
    };

    void ServeControl();
    void ServeBulkOut();
    void ServeBulkIn();
    void ServeOutputFile();
    void WatchBus();
    void HandleControlExchange();
    void HandleSetup();
    void Acknowledge(simmem::EEvent event);
    // Waits for a request event (looking at it for `spinMicroseconds` before sleeping); true (and
    // reset) when it came, false on time-out or stop.
    bool WaitRequest(simmem::EEvent event, int spinMicroseconds = 0);
    void UpdateFlags();
    // False (and the face broken) when the memory no longer has its full size.
    bool CheckMemory();

    std::uint8_t* Buffer(std::size_t offset) { return m_pView + offset; }
    std::uint16_t Read16(std::size_t offset) const;
    void Write16(std::size_t offset, std::uint16_t value);

    IUsbPrinterFunction& m_printer;
    CSimLog& m_log;
    SSimMemoryFaceOptions m_options;
    std::string m_strMemoryName;
    std::uint8_t* m_pView = nullptr;
    SSimSharedMemory m_memory;
    bool m_bCreatedMemory = false;
    SSimEventLock m_eventLock;
    std::atomic<bool> m_bBroken{false};
    std::unique_ptr<CSharedEvent> m_pEvents[simmem::kEventCount];
    STransfer m_transfer;
    std::atomic<bool> m_bStop{false};
    std::vector<std::thread> m_threads;
};
