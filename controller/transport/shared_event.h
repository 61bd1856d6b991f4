#pragma once
// A named manual-reset event shared between processes. On Linux it is one 32-bit word in a small
// POSIX shared-memory object, set, reset and waited on only through futex calls: no lock is ever
// held, so no peer (dead, stopped or hostile) can keep another past its time limit, and a peer
// that shrinks the object makes the calls fail instead of faulting.
#include <memory>
#include <string>

struct SSharedEventState;

class CSharedEvent {
public:
    // Opens the event of that name, creating it (not signalled) when it does not exist yet.
    // Null when the shared object cannot be made or is not this user's.
    static std::unique_ptr<CSharedEvent> OpenOrCreate(const std::string& name);
    // Opens an event that exists already (a client's way: it leaves nothing behind). Null when
    // there is none or it is not this user's.
    static std::unique_ptr<CSharedEvent> Open(const std::string& name);
    ~CSharedEvent();
    CSharedEvent(const CSharedEvent&) = delete;
    CSharedEvent& operator=(const CSharedEvent&) = delete;

    // Signals the event: every waiter wakes, and it stays signalled until Reset.
    void Set();
    void Reset();
    // Waits until the event is signalled, at most `timeoutMs`. True when signalled. A waiter that
    // expects the event within microseconds first looks at it for up to `spinMicroseconds`
    // without sleeping: waking a sleeping thread of another process costs more than such a wait.
    bool Wait(int timeoutMs, int spinMicroseconds = 0);
    // Removes the name from the system (the creator does this when it ends); open handles stay valid.
    static void Remove(const std::string& name);

private:
    explicit CSharedEvent(SSharedEventState* state) : m_pState(state) {}
    SSharedEventState* m_pState;
};
