#pragma once
#include "platform/instance_lock.h"

// An exclusive flock on "<name>.lock" in the user's runtime folder ($XDG_RUNTIME_DIR, or a
// private folder of the user under /tmp when it is not set). The kernel releases it when the
// process ends, however it ends.
class CFlockInstanceLock : public IInstanceLock {
public:
    // `runtimeDir` overrides the folder (tests); empty takes the user's runtime folder.
    explicit CFlockInstanceLock(std::string runtimeDir = {}) : m_strRuntimeDir(std::move(runtimeDir)) {}
    bool Acquire(const std::string& name) override;

private:
    std::string m_strRuntimeDir;
};

// The user's runtime folder: $XDG_RUNTIME_DIR, else /tmp/qx70-<uid> made with mode 0700 and
// checked to be the user's own. Empty when no safe folder can be had.
std::string UserRuntimeDir();
