#include "net/ReadBudget.h"

#include <algorithm>

ReadBudget::ReadBudget(std::int64_t bytesPerSecond, std::int64_t burstBytes)
    : m_rate(bytesPerSecond)
    , m_burst(burstBytes)
    , m_bytes(burstBytes)
{}

std::int64_t ReadBudget::available(Clock::time_point now)
{
    if (!m_started) {
        m_started = true;
        m_filledTo = now;
    }
    if (now <= m_filledTo) {
        return m_bytes;
    }
    using std::chrono::nanoseconds;
    const std::int64_t elapsed = std::chrono::duration_cast<nanoseconds>(now - m_filledTo).count();
    // Long enough to fill it from empty: full, without a product that could overflow.
    const std::int64_t toFill = (m_burst - m_bytes) * 1'000'000'000 / m_rate + 1;
    if (elapsed >= toFill) {
        m_bytes = m_burst;
        m_filledTo = now;
        return m_bytes;
    }
    const std::int64_t added = elapsed * m_rate / 1'000'000'000;
    // Only the time that whole bytes stand for is used up: the rest counts towards the next.
    m_bytes = std::min(m_burst, m_bytes + added);
    m_filledTo += nanoseconds(added * 1'000'000'000 / m_rate);
    return m_bytes;
}
