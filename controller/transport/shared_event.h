#pragma once
// A named manual-reset event shared between processes: a small POSIX shared-memory object holding
// a process-shared, robust mutex, a condition variable on the monotonic clock and a flag. A peer
// that dies while holding the mutex leaves it recoverable, so no wait hangs on a dead simulator.
#include <memory>
#include <string>

struct SSharedEventState;

class CSharedEvent {
public:
    // Opens the event of that name, creating it (not signalled) when it does not exist yet.
    // Null when the shared object cannot be made or has the wrong size.
    static std::unique_ptr<CSharedEvent> OpenOrCreate(const std::string& name);
    ~CSharedEvent();
    CSharedEvent(const CSharedEvent&) = delete;
    CSharedEvent& operator=(const CSharedEvent&) = delete;

    // Signals the event: every waiter wakes, and it stays signalled until Reset.
    void Set();
    void Reset();
    // Waits until the event is signalled, at most `timeoutMs`. True when signalled.
    bool Wait(int timeoutMs);
    // Removes the name from the system (the creator does this when it ends); open handles stay valid.
    static void Remove(const std::string& name);

private:
    explicit CSharedEvent(SSharedEventState* state) : m_pState(state) {}
    SSharedEventState* m_pState;
};
