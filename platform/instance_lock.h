#pragma once
// The single-instance lock between installer processes.
#include <string>

enum class ELockResult {
    Acquired,     // this process holds the lock now
    HeldByOther,  // another process holds it
    Unusable,     // the lock cannot be made here (a planted or unusable folder or file)
};

class IInstanceLock {
public:
    virtual ~IInstanceLock() = default;
    // Takes the system-wide lock of this name and holds it until the process ends. The holder is
    // never disturbed. For Unusable, `problem` says why, in a line for standard error.
    virtual ELockResult Acquire(const std::string& name, std::string& problem) = 0;
};
