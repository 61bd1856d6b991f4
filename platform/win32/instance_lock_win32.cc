#include "platform/win32/instance_lock_win32.h"

#include <windows.h>

#include "platform/win32/wide_text_win32.h"

CNamedMutexInstanceLock::~CNamedMutexInstanceLock()
{
    if (m_hMutex != nullptr)
        CloseHandle(m_hMutex);
}

ELockResult CNamedMutexInstanceLock::Acquire(const std::string& name, std::string& problem)
{
    if (m_hMutex != nullptr)
        return ELockResult::Acquired;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, Utf8ToWide(name).c_str());
    const DWORD error = GetLastError();
    if (mutex == nullptr) {
        // A mutex of that name made by another user, or another kind of object under the name:
        // either way another program holds it.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE)
            return ELockResult::HeldByOther;
        problem = "cannot create the mutex \"" + name + "\" (error " + std::to_string(error) + ")";
        return ELockResult::Unusable;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return ELockResult::HeldByOther;
    }
    m_hMutex = mutex;
    return ELockResult::Acquired;
}
