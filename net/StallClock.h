#pragma once

#include <chrono>
#include <cstdint>

// How long a scoreboard has taken nothing while bytes waited for it. The clock runs only while
// bytes wait, from the last moment the scoreboard took one: a link that was quiet for a long
// time and then meets a slow acknowledgement counts from the send, not from the last look taken
// before the quiet. Every time comes from the caller, so that tests run it in fake time.
// Engine thread only.
class StallClock
{
public:
    using Clock = std::chrono::steady_clock;

    // Bytes were just offered to the scoreboard: the clock starts now, unless bytes were
    // already waiting.
    void noteOffered(Clock::time_point now);
    // What the link looks like at now: whether bytes wait for the scoreboard, and how many it
    // has taken over the connection's life. Taking some restarts the clock; nothing waiting
    // stops it.
    void noteChecked(Clock::time_point now, bool waiting, std::int64_t taken);
    // Bytes have waited for timeout up to now, and the scoreboard has taken none of them.
    bool stalled(Clock::time_point now, Clock::duration timeout) const;

private:
    bool m_waiting = false;    // bytes waited at the latest note
    std::int64_t m_taken = 0;  // what the scoreboard had taken at the latest check
    Clock::time_point m_since; // while waiting: the start of the wait or the latest progress
};
