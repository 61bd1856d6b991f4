// The per-printer lock on Windows: the named mutex "Global\Orvendel <queue>" (the test prefix,
// if any, before the queue name). The system releases a mutex whose owner ends, and the next
// waiter gets it abandoned: that acquisition is a failure, as an abandoned lock may guard a half
// finished exchange, but the mutex is released at once so that it is not left held and the next
// request gets it normally.
#include "controller/transport/printer_lock.h"

#include <windows.h>

#include "controller/transport/win32/win32_object_name.h"

namespace {

HANDLE Mutex(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::unique_ptr<CPrinterLock> CPrinterLock::Open(const std::string& queueName)
{
    const std::string name = "Global\\" + Win32ObjectName("Orvendel " + queueName);
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
    if (!mutex)
        return nullptr;
    return std::unique_ptr<CPrinterLock>(new CPrinterLock(reinterpret_cast<std::intptr_t>(mutex)));
}

CPrinterLock::~CPrinterLock()
{
    Release();
    ::CloseHandle(Mutex(m_hFile));
}

bool CPrinterLock::Acquire(int timeoutMs, IClock& /*clock*/)
{
    // The mutex wait is the system's: the clock, which Linux tests drive, plays no part here.
    if (m_bHeld)
        return true;
    const DWORD result = ::WaitForSingleObject(Mutex(m_hFile), static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs));
    if (result == WAIT_OBJECT_0) {
        m_bHeld = true;
        return true;
    }
    if (result == WAIT_ABANDONED)
        ::ReleaseMutex(Mutex(m_hFile));
    return false;
}

void CPrinterLock::Release()
{
    if (!m_bHeld)
        return;
    ::ReleaseMutex(Mutex(m_hFile));
    m_bHeld = false;
}
