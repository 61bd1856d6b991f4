#pragma once
// A clock that moves only when the code under test sleeps, so that timer loops of minutes run
// at once and their timing can be checked.
#include <chrono>
#include <vector>

#include "base/clock.h"

class CManualClock : public IClock {
public:
    void Sleep(std::chrono::milliseconds duration) override
    {
        m_sleeps.push_back(duration);
        m_now += duration;
    }
    std::chrono::steady_clock::time_point Now() override { return m_now; }

    // Time passed since the clock was made.
    std::chrono::milliseconds Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - std::chrono::steady_clock::time_point{});
    }
    void Advance(std::chrono::milliseconds duration) { m_now += duration; }

    std::vector<std::chrono::milliseconds> m_sleeps;

private:
    std::chrono::steady_clock::time_point m_now{};
};
