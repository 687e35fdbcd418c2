#pragma once

#include <chrono>
#include <cstdint>

// Nanoseconds on the system's monotonic clock: the same clock in every thread and process,
// so that a stamp taken by the source can be compared with a receipt taken by a scoreboard.
inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
