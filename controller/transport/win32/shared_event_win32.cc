// CSharedEvent on Windows: a named manual-reset event of the session (CreateEventA). The system
// removes the name when the last handle closes, so Remove has nothing to do.
#include <windows.h>

#include "controller/transport/shared_event.h"
#include "controller/transport/win32/win32_object_name.h"

struct SSharedEventState {
    HANDLE hEvent;
};

std::unique_ptr<CSharedEvent> CSharedEvent::OpenOrCreate(const std::string& name)
{
    HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, Win32ObjectName(name).c_str());
    if (!event)
        return nullptr;
    return std::unique_ptr<CSharedEvent>(new CSharedEvent(new SSharedEventState{event}));
}

std::unique_ptr<CSharedEvent> CSharedEvent::Open(const std::string& name)
{
    HANDLE event = ::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, Win32ObjectName(name).c_str());
    if (!event)
        return nullptr;
    return std::unique_ptr<CSharedEvent>(new CSharedEvent(new SSharedEventState{event}));
}

CSharedEvent::~CSharedEvent()
{
    ::CloseHandle(m_pState->hEvent);
    delete m_pState;
}

void CSharedEvent::Set()
{
    ::SetEvent(m_pState->hEvent);
}

void CSharedEvent::Reset()
{
    ::ResetEvent(m_pState->hEvent);
}

// Windows wakes a waiter of another process cheaply enough: it sleeps at once.
bool CSharedEvent::Wait(int timeoutMs, int /*spinMicroseconds*/)
{
    return ::WaitForSingleObject(m_pState->hEvent, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)) == WAIT_OBJECT_0;
}

void CSharedEvent::Remove(const std::string&) {}
