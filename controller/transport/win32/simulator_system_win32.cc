// The simulator's memory and events as Win32 named objects of this session: the file mapping
// "IPC Memory for <printer name>" (OpenFileMappingA, MapViewOfFile) and the nine manual-reset
// events (CreateEventA). The view's size is the mapped region's as the system reports it, so
// the transport's bounds checks never let a read leave the mapping. Only a mapping owned by this
// user (or the system, or the administrators) may stand in for the printer, as on Linux; one
// whose security information names no owner at all (Wine keeps none for such objects) is taken.
#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "controller/transport/simulator_system.h"
#include "controller/transport/win32/win32_object_name.h"

namespace {

// The user this process runs as.
std::vector<BYTE> CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::vector<BYTE> sid;
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + ::GetLengthSid(user));
    }
    ::CloseHandle(token);
    return sid;
}

bool OwnedByUserOrSystem(HANDLE object)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return false;
    std::vector<BYTE> user = CurrentUserSid();
    bool trusted = !owner || (!user.empty() && ::EqualSid(owner, user.data()));
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
        BYTE known[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof known;
        if (!trusted && owner && ::CreateWellKnownSid(type, nullptr, known, &size))
            trusted = ::EqualSid(owner, known);
    }
    ::LocalFree(descriptor);
    return trusted;
}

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
        HANDLE mapping =
            ::OpenFileMappingA(FILE_MAP_ALL_ACCESS | READ_CONTROL, FALSE, Win32MemoryName(printerName).c_str());
        if (!mapping)
            return {};
        if (!OwnedByUserOrSystem(mapping)) {
            ::CloseHandle(mapping);
            return {};
        }
        void* data = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        // The view keeps the section alive.
        ::CloseHandle(mapping);
        if (!data)
            return {};
        MEMORY_BASIC_INFORMATION region{};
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
               ::WaitForSingleObject(m_hEvents[event], static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)) ==
                   WAIT_OBJECT_0;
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
