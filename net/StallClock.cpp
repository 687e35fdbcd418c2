/*
 * Measures a wait from one mark, m_since, which moves to now when a wait begins or the taken count
 * changes, so any progress postpones the stall.
 */
#include "net/StallClock.h"

void StallClock::noteOffered(Clock::time_point now)
{
    if (!m_waiting) {
        m_waiting = true;
        m_since = now;
    }
}

void StallClock::noteChecked(Clock::time_point now, bool waiting, std::int64_t taken)
{
    if (taken != m_taken || (waiting && !m_waiting)) {
        m_since = now;
    }
    m_taken = taken;
    m_waiting = waiting;
}

bool StallClock::stalled(Clock::time_point now, Clock::duration timeout) const
{
    return m_waiting && now - m_since >= timeout;
}
