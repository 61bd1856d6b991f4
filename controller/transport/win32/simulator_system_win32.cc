// The simulator's memory and events as Win32 named objects of this session: the file mapping
// "IPC Memory for <printer name>" (OpenFileMappingA, MapViewOfFile) and the nine manual-reset
// events (CreateEventA). The view's size is the mapped region's as the system reports it, so
// the transport's bounds checks never let a read leave the mapping.
#include <windows.h>

#include "controller/transport/simulator_system.h"
#include "controller/transport/win32/win32_object_name.h"

namespace {

class CWin32SimulatorSystem : public ISimulatorSystem {
public:
    CWin32SimulatorSystem()
    {
        for (int i = 0; i < simmem::kEventCount; ++i)
            m_hEvents[i] = ::CreateEventA(nullptr, TRUE, FALSE, Win32ObjectName(simmem::kEventNames[i]).c_str());
    }
    ~CWin32SimulatorSystem() override
    {
        for (HANDLE event : m_hEvents)
            if (event)
                ::CloseHandle(event);
    }
    CWin32SimulatorSystem(const CWin32SimulatorSystem&) = delete;
    CWin32SimulatorSystem& operator=(const CWin32SimulatorSystem&) = delete;

    SSimulatorView MapMemory(const std::string& printerName) override
    {
        HANDLE mapping = ::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Win32MemoryName(printerName).c_str());
        if (!mapping)
            return {};
        void* data = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        // The view keeps the section alive.
        ::CloseHandle(mapping);
        if (!data)
            return {};
        MEMORY_BASIC_INFORMATION region {};
        if (::VirtualQuery(data, &region, sizeof region) != sizeof region || region.RegionSize == 0) {
            ::UnmapViewOfFile(data);
            return {};
        }
        SSimulatorView view;
        view.pData = static_cast<volatile std::uint8_t*>(data);
        view.nSize = region.RegionSize;
        return view;
    }
    void UnmapMemory(const SSimulatorView& view) override
    {
        if (view.pData)
            ::UnmapViewOfFile(const_cast<std::uint8_t*>(view.pData));
    }
    void SetEvent(simmem::EEvent event) override
    {
        if (m_hEvents[event])
            ::SetEvent(m_hEvents[event]);
    }
    void ResetEvent(simmem::EEvent event) override
    {
        if (m_hEvents[event])
            ::ResetEvent(m_hEvents[event]);
    }
    bool WaitEvent(simmem::EEvent event, int timeoutMs) override
    {
        return m_hEvents[event] &&
               ::WaitForSingleObject(m_hEvents[event], static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)) == WAIT_OBJECT_0;
    }
    std::uint32_t ClientId() override { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

private:
    HANDLE m_hEvents[simmem::kEventCount] = {};
};

}  // namespace

std::unique_ptr<ISimulatorSystem> MakeSystemSimulatorSystem()
{
    return std::make_unique<CWin32SimulatorSystem>();
}
