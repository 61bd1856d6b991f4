#pragma once
// What the simulator transport needs of the system: the simulator's shared memory, mapped whole,
// and its nine named events. CPosixSimulatorSystem is the POSIX form (shm_open, CSharedEvent);
// the fuzz target fakes it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "controller/transport/shared_event.h"
#include "controller/transport/sim_memory_layout.h"

struct SSimulatorView {
    volatile std::uint8_t* pData = nullptr;  // null: not mapped
    std::size_t nSize = 0;
};

class ISimulatorSystem {
public:
    virtual ~ISimulatorSystem() = default;
    // Maps the shared memory "IPC Memory for <printerName>" whole, read and write. A null view
    // when it does not exist or cannot be mapped.
    virtual SSimulatorView MapMemory(const std::string& printerName) = 0;
    virtual void UnmapMemory(const SSimulatorView& view) = 0;
    // False when the object behind the view no longer covers all of it (another process shrank
    // it): touching the view then would fault, so the call in progress fails instead.
    virtual bool ViewIntact(const SSimulatorView& /*view*/) { return true; }
    virtual void SetEvent(simmem::EEvent event) = 0;
    virtual void ResetEvent(simmem::EEvent event) = 0;
    // True when the event is signalled within `timeoutMs`.
    virtual bool WaitEvent(simmem::EEvent event, int timeoutMs) = 0;
    // What stands in for the client's window handles: this process's id.
    virtual std::uint32_t ClientId() = 0;
};

// POSIX shared memory and CSharedEvent, names made by SharedObjectName (QX70_SIM_PREFIX).
// The simulator creates the memory and the events; this side only opens them, together, each time
// the memory is mapped, and lets them go when it is unmapped, so a library leaves nothing behind
// and finds a restarted simulator's new objects at the next open. An event that cannot be opened
// never signals.
class CPosixSimulatorSystem : public ISimulatorSystem {
public:
    CPosixSimulatorSystem() = default;
    ~CPosixSimulatorSystem() override;
    SSimulatorView MapMemory(const std::string& printerName) override;
    void UnmapMemory(const SSimulatorView& view) override;
    bool ViewIntact(const SSimulatorView& view) override;
    void SetEvent(simmem::EEvent event) override;
    void ResetEvent(simmem::EEvent event) override;
    bool WaitEvent(simmem::EEvent event, int timeoutMs) override;
    std::uint32_t ClientId() override;

private:
    void CloseEvents();

    int m_nMemoryFd = -1;  // the mapped memory's, kept to see its size
    std::unique_ptr<CSharedEvent> m_pEvents[simmem::kEventCount];
};

// The simulator's memory and events on this system: CPosixSimulatorSystem on Linux, Win32 named
// objects on Windows (chosen by CMake).
std::unique_ptr<ISimulatorSystem> MakeSystemSimulatorSystem();
