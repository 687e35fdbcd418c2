#pragma once

#include "engine/EngineClock.h"

#include <chrono>

// Every period that the relay goes by, and the clock that measures them and fires its timers:
// the engine, the bridges and the event log read them from here at each use, and the status
// endpoint and the log's writer, on threads of their own, when they start; so that a test sets
// shorter times or a clock of its own in one place. The source's takeover time is a
// setting (RelayConfig), not one of these.
struct RelayTimes
{
    using Clock = EngineClock::Clock;
    using Milliseconds = std::chrono::milliseconds;

    // A scoreboard's link.
    Milliseconds connectTimeout{20000}; // how long a connect may take
    // How long bytes may wait for a scoreboard that takes none of them before its link is given
    // up.
    Milliseconds stallTimeout{10000};
    Milliseconds relinkDelay{5000}; // how long after a failure a slot is tried again
    // How long a link closed with the server may go on sending what was received before, so
    // that a slow scoreboard cannot hold up the end of the program.
    Milliseconds drainTimeout{5000};
    // How often the connect deadlines, stalls and drains are looked at.
    Milliseconds supervisePeriod{250};
    // How often the bytes sent are taken into the rates.
    Milliseconds rateSamplePeriod{1000};

    // The source.
    // While a waiting connection cannot be accepted (no descriptor to spare, say), it is tried
    // again this often.
    Milliseconds acceptRetry{200};
    Milliseconds candidateTimeout{30000};    // how long a candidate may stay silent
    Milliseconds candidateCheckPeriod{1000}; // how often silent candidates are looked for
    // Memory comes back when the slowest reader leaves an old run, which no signal tells: a
    // source held for it looks often, since it waits meanwhile.
    Milliseconds heldSourceRetry{5};
    // How long the journal keeps memory that no run uses (spare blocks, the block made ready
    // ahead) while nothing is received, before it gives it back to the system.
    Milliseconds journalIdleRelease{10 * 60 * 1000};

    // The event log: how often connections turned away are summed up.
    Milliseconds refusalCheckPeriod{1000};
    // How long a flush, and the end of the log's writer, wait for lines that cannot be written.
    Milliseconds logExitWait{2000};

    // The status endpoint's clients, timed on the endpoint's thread.
    // A request must be complete and its answer taken within this of its first byte.
    Milliseconds statusRequestDeadline{10000};
    Milliseconds statusIdleTimeout{30000}; // how long a connection may wait for a request
    // How long a connection that is closing may take to write its last answer and to see the
    // client close after it.
    Milliseconds statusClosingGrace{2000};

    // The follower port of an active relay, and the link to it at a standby.
    Milliseconds followerGreeting{5000}; // how long a standby may take to greet
    Milliseconds followerTick{1000};     // how often each standby is told where the run ends
    // A standby's link that brings no frame for this long is given up and made again.
    Milliseconds followSilence{3000};
    // The longest a standby waits to connect again after a loss (it tries sooner at first).
    Milliseconds followRetry{1000};

    // Redis.
    Milliseconds redisRetry{5000};         // a connection that failed is made again after it
    Milliseconds redisReplyTimeout{10000}; // how long a command may wait for its answer
    Milliseconds redisReplyCheck{250};     // how often waiting commands are looked at
    // A stream's top is asked again at most this often.
    Milliseconds streamTopPause{1000};
    // Redis through its sentinels: how long a sentinel, or a node one named, may take to answer
    // (its connection included) before the next is asked; how long after every sentinel was
    // asked in vain they are asked again; how often the sentinel that tells of switches is
    // asked whether it is still there.
    Milliseconds sentinelTimeout{2000};
    Milliseconds sentinelRetry{250};
    Milliseconds sentinelPing{1000};

    EngineClock *clock = &EngineClock::steady();

    Clock::time_point now() const { return clock->now(); }
    QDateTime wallTime() const { return clock->wallTime(); }
};
