/*
 * Turns running byte counts into rates: from the second accepted sample on, a series gains its
 * growth since the last one, divided by the seconds really elapsed, which may exceed kStep.
 */
#include "status/TrafficHistory.h"

#include <cmath>

void TrafficHistory::Series::add(std::int64_t count, double seconds)
{
    // The first count is only a baseline, so the 0.0 seconds of the first sample is never a
    // divisor. Later, 1000 and then 6000 bytes over 5 s give 1000.
    if (counted) {
        rates.push_back(static_cast<double>(count - lastCount) / seconds);
        if (rates.size() > static_cast<std::size_t>(kSteps)) {
            rates.pop_front();
        }
    }
    lastCount = count;
    counted = true;
}

QJsonArray TrafficHistory::Series::json() const
{
    QJsonArray out;
    for (const double rate : rates) {
        out.append(std::round(rate));
    }
    return out;
}

void TrafficHistory::sample(EngineClock::Clock::time_point now, const RelayEngine &engine)
{
    if (m_sampled && now - m_lastSample < kStep) {
        return;
    }
    const double seconds =
        m_sampled ? std::chrono::duration<double>(now - m_lastSample).count() : 0.0;
    m_lastSample = now;
    m_sampled = true;
    // A slot new here has no baseline yet: its first rate comes one sample later.
    m_scoreboards.resize(static_cast<std::size_t>(engine.slotCount()));
    m_source.add(engine.bytesReceived(), seconds);
    for (int i = 0; i < engine.slotCount(); ++i) {
        m_scoreboards[static_cast<std::size_t>(i)].add(engine.scoreboardFigures(i).bytesSent,
                                                       seconds);
    }
}

QJsonArray TrafficHistory::scoreboard(int i) const
{
    return i >= 0 && i < static_cast<int>(m_scoreboards.size())
               ? m_scoreboards[static_cast<std::size_t>(i)].json()
               : QJsonArray();
}
