#pragma once
// The single-instance lock between installer processes.
#include <string>

class IInstanceLock {
public:
    virtual ~IInstanceLock() = default;
    // Takes the system-wide lock of this name and holds it until the process ends. False when
    // another process holds it, or when it cannot be made; the holder is not disturbed.
    virtual bool Acquire(const std::string& name) = 0;
};
