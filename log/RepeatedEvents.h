#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

// How the log keeps a condition that repeats to a few lines: it is told when it starts, at
// growing intervals while it lasts, and when it ends. Times come from a clock that the owner
// passes in, so that tests can move it on by hours at once. Thread of the owner.

// A length of time as the log says it: "12 min 5 s", "2 h 0 min 3 s", "0 s"; whole seconds.
QString describeDuration(std::chrono::steady_clock::duration length);

// One scoreboard that stays down while the service tries it again every few seconds: its first
// failure is logged, then "still down" once it has lasted 1 minute, 10 minutes and each hour
// after that, and its end with its length. The failures in between are not logged.
class LinkOutage
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The outage began with a failure at start.
    explicit LinkOutage(TimePoint start);

    // A further failure at now: true when it is to be logged as "still down" (the first failure
    // past the next of its report times, which then moves on beyond now).
    bool isReportDue(TimePoint now);
    // How long it has lasted at now.
    std::chrono::steady_clock::duration length(TimePoint now) const { return now - m_start; }

private:
    TimePoint m_start;                    // its first failure
    std::chrono::minutes m_nextReport{1}; // its length at the next "still down"
};

// Connections refused as the source (not allowed, or reset before their address could be read),
// which may come by the thousand: the first is logged at once, those that follow within a
// minute are counted, with their addresses, and summed up in one line when the minute is over.
// A minute without any closes the count, and the next is logged at once again.
class RefusalSummary
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::minutes kPeriod{1};
    // Distinct addresses named in a summary; connections from any other are only counted.
    static constexpr int kAddressesShown = 5;

    // A connection from peer ("a.b.c.d:port"; empty when its address could no longer be read)
    // was refused at now. True when it is to be logged at once; otherwise it is counted. Call
    // takeDue() first, so that a minute that is over is summed up before this one.
    bool note(const QString &peer, TimePoint now);
    // The line that sums up the minute that began with the last line, once it is over and if
    // it counted any connection; empty otherwise. Begins the next minute.
    QString takeDue(TimePoint now);
    // The line for what was counted so far, due or not (the server stops); empty if nothing.
    QString takeAll();
    // A minute is under way: takeDue() has something to do later.
    bool isCounting() const { return m_counting; }

private:
    QString summary() const;
    void restart(TimePoint now);

    bool m_counting = false;  // a minute began with a logged line and is not over
    TimePoint m_periodStart;  // when it began
    int m_refused = 0;        // connections counted in it
    int m_unknown = 0;        // those among them whose address was no longer known
    QStringList m_addresses;  // the first kAddressesShown distinct addresses, without ports
    int m_otherAddresses = 0; // connections counted from addresses beyond those
};
