#pragma once
#include <string>

#include "platform/instance_lock.h"

// An exclusive flock on "<name>.lock" in the user's runtime folder ($XDG_RUNTIME_DIR, or a
// private folder of the user under /tmp when it is not set). The kernel releases it when the
// process ends, however it ends.
class CFlockInstanceLock : public IInstanceLock {
public:
    // `runtimeDir` overrides the folder (tests); empty takes the user's runtime folder.
    explicit CFlockInstanceLock(std::string runtimeDir = {}) : m_strRuntimeDir(std::move(runtimeDir)) {}
    ELockResult Acquire(const std::string& name, std::string& problem) override;

private:
    std::string m_strRuntimeDir;
};

// The user's runtime folder: $XDG_RUNTIME_DIR, else /tmp/qx70-<uid> made with mode 0700 and
// checked to be the user's own. Empty when no safe folder can be had.
std::string UserRuntimeDir();
// The same, saying in `problem` why no folder can be had.
std::string UserRuntimeDir(std::string& problem);
// The rule above over a given $XDG_RUNTIME_DIR value (may be null) and the folder under which the
// private folder is made (/tmp): for tests, which cannot plant folders in the real /tmp.
std::string RuntimeDirFrom(const char* xdgRuntimeDir, const std::string& fallbackParent, std::string& problem);
