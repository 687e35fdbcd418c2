#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>

// Keeps a line that the bridge may write again and again (Redis refusing the same thing at
// every retry, entries that are not a relay's) to one line per kind and period: the first is
// written at once, the next ones within the period are counted, and the first one after the
// period says how many were left out. Engine thread only.
class LogThrottle
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::minutes kPeriod{1};

    // A line of kind at now: the line to write (with the count left out since the last one), or
    // an empty string when it is to be counted only.
    QString pass(const QString &kind, const QString &line,
                 TimePoint now = std::chrono::steady_clock::now());

private:
    struct Kind
    {
        TimePoint written;        // when its last line was written
        std::int64_t counted = 0; // lines left out since
    };

    QHash<QString, Kind> m_kinds; // by kind: a handful, named by the code
};
