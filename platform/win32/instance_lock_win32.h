#pragma once
#include <string>

#include "platform/instance_lock.h"

// The named mutex of the application title in the user's session. Its handle stays open until
// the process ends, however it ends; the system then drops it.
class CNamedMutexInstanceLock : public IInstanceLock {
public:
    CNamedMutexInstanceLock() = default;
    ~CNamedMutexInstanceLock() override;
    CNamedMutexInstanceLock(const CNamedMutexInstanceLock&) = delete;
    CNamedMutexInstanceLock& operator=(const CNamedMutexInstanceLock&) = delete;

    ELockResult Acquire(const std::string& name, std::string& problem) override;

private:
    void* m_hMutex = nullptr;
};
