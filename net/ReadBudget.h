#pragma once

#include <chrono>
#include <cstdint>

// How much of what a peer sends may be read: a budget that fills at a steady rate up to a
// burst, so that a peer that sends without pause is read at that rate and no faster, and the
// rest waits in its connection. It starts full. Every time comes from the caller, so that
// tests run it in fake time. Engine thread only.
class ReadBudget
{
public:
    using Clock = std::chrono::steady_clock;

    // bytesPerSecond and burstBytes: at least 1.
    ReadBudget(std::int64_t bytesPerSecond, std::int64_t burstBytes);

    // Bytes that may be read at now; at most the burst.
    std::int64_t available(Clock::time_point now);
    // count bytes were read: at most what available() last gave.
    void spend(std::int64_t count) { m_bytes -= count; }

private:
    std::int64_t m_rate;          // bytes added per second
    std::int64_t m_burst;         // what the budget holds at most
    std::int64_t m_bytes;         // what it holds as of m_filledTo
    Clock::time_point m_filledTo; // the time up to which the rate has been added
    bool m_started = false;       // m_filledTo has been set by a first look
};
