#pragma once

#include "engine/EngineClock.h"
#include "engine/EngineTimer.h"

#include <algorithm>
#include <chrono>
#include <vector>

// A clock that stands still until the test moves it, and fires the engine's timers that fall due
// on the way, each at its own time, in the order they come due: a test of a minute's timeout
// takes no minute. Starts at the steady clock's now; it outlives the engine whose timers it
// holds.
class TestClock : public EngineClock
{
public:
    Clock::time_point now() const override { return m_now; }
    // The time of day when the clock was made, moved on as the clock is.
    QDateTime wallTime() const override
    {
        return m_startWall.addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_start).count());
    }

    // Moves the time on by step, firing what falls due.
    void advance(std::chrono::milliseconds step) { advanceTo(m_now + step); }
    // Moves the time on to target, firing what falls due; a target in the past changes nothing.
    void advanceTo(Clock::time_point target)
    {
        if (target < m_now) {
            return;
        }
        while (EngineTimer *timer = nextDue(target)) {
            m_now = std::max(m_now, timer->due());
            fire(*timer);
        }
        m_now = target;
    }

    // Timers armed now.
    std::size_t armedCount() const { return m_armed.size(); }

protected:
    bool arm(EngineTimer &timer) override
    {
        m_armed.push_back(&timer);
        return true;
    }
    void disarm(EngineTimer &timer) override { std::erase(m_armed, &timer); }

private:
    // The armed timer that comes due first, not after target; the one armed first of a tie.
    EngineTimer *nextDue(Clock::time_point target) const
    {
        EngineTimer *next = nullptr;
        for (EngineTimer *timer : m_armed) {
            if (timer->due() <= target && (next == nullptr || timer->due() < next->due())) {
                next = timer;
            }
        }
        return next;
    }

    const Clock::time_point m_start = Clock::now();
    const QDateTime m_startWall = QDateTime::currentDateTimeUtc();
    Clock::time_point m_now = m_start;
    std::vector<EngineTimer *> m_armed; // in the order they were armed
};
