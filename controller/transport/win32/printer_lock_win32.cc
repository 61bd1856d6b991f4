// The per-printer lock on Windows: the named mutex "Global\Orvendel <queue>" (the test prefix,
// if any, before the queue name). The system releases a mutex whose owner ends, and the next
// waiter gets it abandoned: that acquisition is a failure, as an abandoned lock may guard a half
// finished exchange, but the mutex is released at once so that it is not left held and the next
// request gets it normally.
#include "controller/transport/printer_lock.h"

#include <windows.h>

#include <chrono>

#include "controller/transport/win32/win32_object_name.h"

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(2);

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

bool CPrinterLock::Acquire(int timeoutMs, IClock& clock)
{
    if (m_bHeld)
        return true;
    // Tried again and again on `clock`'s time, as on Linux, so that an injected clock runs the wait.
    const auto deadline = clock.Now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const DWORD result = ::WaitForSingleObject(Mutex(m_hFile), 0);
        if (result == WAIT_OBJECT_0) {
            m_bHeld = true;
            return true;
        }
        if (result == WAIT_ABANDONED) {
            ::ReleaseMutex(Mutex(m_hFile));
            return false;
        }
        if (result != WAIT_TIMEOUT || clock.Now() >= deadline)
            return false;
        clock.Sleep(kRetryPause);
    }
}

void CPrinterLock::Release()
{
    if (!m_bHeld)
        return;
    ::ReleaseMutex(Mutex(m_hFile));
    m_bHeld = false;
}
