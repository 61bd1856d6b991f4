#pragma once
// The per-printer lock "Orvendel <queue>" shared by every process of the machine that drives the
// printer: an exclusive flock on a lock file named after the printer. The kernel drops it when
// the holder ends, so a crashed program never leaves the printer locked. Not recursive itself:
// the transport counts the nesting depth.
#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"

class CPrinterLock {
public:
    // Environment setting that moves the lock folder (tests use a folder of their own).
    static constexpr const char* kFolderVariable = "QX70_LOCK_DIR";

    // Opens (creating it when missing) the lock file of "Orvendel <queueName>" in LockFolder(),
    // the queue name preceded by the shared-object prefix of a test run when one is set.
    // Null when the file cannot be opened, is a link or is not a regular file.
    static std::unique_ptr<CPrinterLock> Open(const std::string& queueName);
    ~CPrinterLock();
    CPrinterLock(const CPrinterLock&) = delete;
    CPrinterLock& operator=(const CPrinterLock&) = delete;

    // Takes the lock, waiting at most `timeoutMs` of `clock`'s time. False on time-out or error.
    bool Acquire(int timeoutMs, IClock& clock = SystemClock());
    // Releases it (no effect when not held).
    void Release();

    // The folder of the lock files: the setting kFolderVariable, else /run/lock (the system's
    // sticky, world-writable folder for lock files, emptied at boot), else /var/tmp.
    static std::string LockFolder();
    // The lock file's name for a queue: "Orvendel_" + the queue name with every byte outside
    // [A-Za-z0-9._-] written as %XX, + ".lock". Holds no "/" and is never "." or "..".
    static std::string FileName(const std::string& queueName);

private:
    // A file descriptor on Linux, the mutex's HANDLE on Windows.
    explicit CPrinterLock(std::intptr_t handle) : m_hFile(handle) {}
    std::intptr_t m_hFile;
    bool m_bHeld = false;
};
