#pragma once

#include <QDateTime>

#include <chrono>

class EngineTimer;

// Where the relay reads the time and who fires its timers. The program runs on the steady clock,
// whose timers are Qt's; a test gives a clock of its own that moves only when the test moves
// it and fires the timers that fall due on the way, so that a period of minutes takes none.
class EngineClock
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~EngineClock() = default;

    // The clock that the program runs by.
    static EngineClock &steady();

    virtual Clock::time_point now() const { return Clock::now(); }
    // The time of day (UTC), for what people read.
    virtual QDateTime wallTime() const { return QDateTime::currentDateTimeUtc(); }

protected:
    friend class EngineTimer;

    // Takes timer, which is due at its due(), to fire it itself; false leaves it to Qt's event
    // loop, as the steady clock does.
    virtual bool arm(EngineTimer &timer);
    // timer is stopped or destroyed: it is not fired again.
    virtual void disarm(EngineTimer &timer);
    // Fires an armed timer that has come due: a single-shot one stops first, a periodic one is
    // due again one interval later.
    static void fire(EngineTimer &timer);
};
