#pragma once

#include <chrono>
#include <functional>

// The times that scoreboard links go by, and the clock that measures them; tests set shorter
// times and a clock of their own.
struct LinkTimes
{
    using Clock = std::chrono::steady_clock;

    // How long a connect may take.
    std::chrono::milliseconds connectTimeout{20000};
    // How long bytes may wait for a scoreboard that takes none of them before its link is given
    // up.
    std::chrono::milliseconds stallTimeout{10000};
    // How long after a failure a slot is tried again.
    std::chrono::milliseconds relinkDelay{5000};
    // How long a link closed with the server may go on sending what was received before, so
    // that a slow scoreboard cannot hold up the end of the program.
    std::chrono::milliseconds drainTimeout{5000};
    // What connect deadlines and stall clocks read the time from.
    std::function<Clock::time_point()> clock = &Clock::now;
};
