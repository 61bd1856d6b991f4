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
    virtual void SetEvent(simmem::EEvent event) = 0;
    virtual void ResetEvent(simmem::EEvent event) = 0;
    // True when the event is signalled within `timeoutMs`.
    virtual bool WaitEvent(simmem::EEvent event, int timeoutMs) = 0;
    // What stands in for the client's window handles: this process's id.
    virtual std::uint32_t ClientId() = 0;
};

// POSIX shared memory and CSharedEvent, names made by SharedObjectName (QX70_SIM_PREFIX).
// The events are opened (or created) at construction; one that cannot be made never signals.
class CPosixSimulatorSystem : public ISimulatorSystem {
public:
    CPosixSimulatorSystem();
    SSimulatorView MapMemory(const std::string& printerName) override;
    void UnmapMemory(const SSimulatorView& view) override;
    void SetEvent(simmem::EEvent event) override;
    void ResetEvent(simmem::EEvent event) override;
    bool WaitEvent(simmem::EEvent event, int timeoutMs) override;
    std::uint32_t ClientId() override;

private:
    std::unique_ptr<CSharedEvent> m_pEvents[simmem::kEventCount];
};

// The simulator's memory and events on this system: CPosixSimulatorSystem on Linux, Win32 named
// objects on Windows (chosen by CMake).
std::unique_ptr<ISimulatorSystem> MakeSystemSimulatorSystem();
