/*
 * By default arm() refuses the timer, so EngineTimer falls back to its own QTimer.
 */
#include "engine/EngineClock.h"

#include "engine/EngineTimer.h"

EngineClock &EngineClock::steady()
{
    static EngineClock clock;
    return clock;
}

bool EngineClock::arm(EngineTimer &)
{
    return false;
}

void EngineClock::disarm(EngineTimer &) {}

void EngineClock::fire(EngineTimer &timer)
{
    timer.fire();
}
