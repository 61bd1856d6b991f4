/*
 * Forwards waits and time readings to the standard library through one shared object, built on the
 * first SystemClock call.
 */
#include "base/clock.h"

#include <thread>

namespace {

class CSystemClock : public IClock {
public:
    void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

IClock& SystemClock()
{
    static CSystemClock clock;
    return clock;
}
