#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>

// What one scoreboard slot has done, for the status page, the metrics and the window's tips.
// The data path only adds to bytesSent; everything else changes with the slot's state.
struct ScoreboardFigures
{
    enum class State {
        Unused,     // not asked to be linked
        Connecting, // the connect is under way
        Replaying,  // sending what the journal held
        Live,       // getting the stream as it comes
        Waiting,    // its link failed or died; the next try is scheduled
        Down,       // its link failed or died, and it is not tried again
    };

    // The state's name as the status shows it: unused, connecting, replaying, live, waiting,
    // down.
    static QString stateName(State state);

    State state = State::Unused;
    QDateTime since; // when it entered its state (UTC)
    // When its outage began: its link failed or died, and it has not been live since (UTC).
    // Kept across the tries that fail; null while live or not asked to be linked.
    QDateTime outageSince;
    std::int64_t bytesSent = 0;        // every byte its links' sockets took, over the slot's life
    std::int64_t bytesReplayed = 0;    // of the journal, at its latest link
    std::int64_t bytesReceived = 0;    // what its scoreboards sent back, read and dropped
    std::int64_t relinks = 0;          // links the engine made again on its own that went live
    std::int64_t connectFailures = 0;  // tries to link that failed before going live
    std::int64_t datagramsSent = 0;    // to a UDP destination: the datagrams the system took
    std::int64_t datagramsDropped = 0; // and those it had no room for, never sent
    // How long ago the byte that it is to be sent next arrived, in seconds: 0 once it has
    // everything, or without a link.
    double secondsBehind = 0;
    int lastErrorCode = 0; // errno of its latest failure; 0 for none yet
    QString lastError;     // what that failure said, on one line
    QDateTime lastErrorAt; // when (UTC)

    // bytesSent at each of the last kRateSeconds + 1 whole seconds, newest at rateAt.
    static constexpr int kRateSeconds = 10;
    std::array<std::int64_t, kRateSeconds + 1> sentAtSecond{};
    int rateAt = 0; // the newest entry of sentAtSecond
    // Bytes per second over the last kRateSeconds.
    double bytesPerSecond() const
    {
        const int oldest = (rateAt + 1) % static_cast<int>(sentAtSecond.size());
        return static_cast<double>(sentAtSecond[static_cast<std::size_t>(rateAt)] -
                                   sentAtSecond[static_cast<std::size_t>(oldest)]) /
               kRateSeconds;
    }
};
