#pragma once

#include "engine/EngineClock.h"
#include "engine/RelayEngine.h"

#include <QJsonArray>

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

// Bytes per second taken from the sources and sent to each scoreboard over the last ten
// minutes, a figure for every kStep: what the status page draws. Kept by the status server,
// so that a page opened late still shows the past. Engine thread.
class TrafficHistory
{
public:
    static constexpr std::chrono::seconds kStep{5};
    static constexpr int kSteps = 120;

    // Takes the counts of now, once kStep has passed since it last did.
    void sample(EngineClock::Clock::time_point now, const RelayEngine &engine);

    // Bytes per second, oldest first, rounded; empty before two samples.
    QJsonArray source() const { return m_source.json(); }
    QJsonArray scoreboard(int i) const;

private:
    struct Series
    {
        std::deque<double> rates;   // at most kSteps
        std::int64_t lastCount = 0; // the count at the last sample
        bool counted = false;       // lastCount holds a sample

        void add(std::int64_t count, double seconds);
        QJsonArray json() const;
    };

    Series m_source;
    std::vector<Series> m_scoreboards; // by slot
    EngineClock::Clock::time_point m_lastSample{};
    bool m_sampled = false;
};
