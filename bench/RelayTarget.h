#pragma once

#include "BenchScoreboard.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// What one run sets up: the scoreboards linked to the relay (five, unless the target says
// otherwise), and the port that the source connects to.
struct Session
{
    std::vector<std::unique_ptr<BenchScoreboard>> boards;
    int sourcePort = 0;
};

// A relay under measurement: Tresqual or one of the tools an operator would use instead.
// The figures drive every target through the same steps; a target's own ways (the window,
// a child process) stay behind this interface. Main thread only.
class RelayTarget
{
public:
    virtual ~RelayTarget() = default;

    virtual std::string name() const = 0;
    // Starts the relay with five scoreboards linked (unless the target says otherwise), each
    // expecting expectation. False, with failure set, when it cannot.
    virtual bool open(Session &session, Expectation expectation, std::string &failure) = 0;
    // Waits until the relay has taken the connection that a source just made.
    virtual bool adoptSource(std::string &failure) = 0;
    // Lets the relay work until condition() holds or deadline has passed; returns condition().
    virtual bool runUntil(const std::function<bool()> &condition,
                          std::chrono::milliseconds deadline) = 0;
    // Lets the relay work for duration, with nothing else done meanwhile.
    virtual void runFor(std::chrono::milliseconds duration) = 0;
    // The relay's CPU time so far, in nanoseconds.
    virtual std::int64_t cpuNs() = 0;
    // The page faults of the relay's threads so far, minor and major.
    virtual std::int64_t pageFaults() = 0;
    // The threads whose CPU cpuNs counts, as thread ids: what a system call counter watches.
    virtual std::vector<pid_t> threadIds() = 0;
    // Stops the relay; its connections close.
    virtual void close() = 0;
    // The measured part of a run begins and ends; Tresqual watches its ticks in between.
    virtual void runStarts() {}
    virtual void runEnds() {}
};
