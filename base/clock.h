#pragma once
// Time for the core: waits and a monotonic clock, faked in tests.
#include <chrono>

class IClock {
public:
    virtual ~IClock() = default;
    // Blocks the calling thread for the given time.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // A monotonic time point.
    virtual std::chrono::steady_clock::time_point Now() = 0;
};

// The real clock (std::this_thread::sleep_for, steady_clock).
IClock& SystemClock();
