#pragma once

#include "RelayTarget.h"

// A relay that runs in this process, on this thread: it works while the event loop runs, and
// its CPU is that of every thread of the process except the bench's own.
class InProcessTarget : public RelayTarget
{
public:
    bool adoptSource(std::string &failure) override;
    bool runUntil(const std::function<bool()> &condition,
                  std::chrono::milliseconds deadline) override;
    void runFor(std::chrono::milliseconds duration) override;
    std::int64_t cpuNs() override;
    std::int64_t pageFaults() override;
    std::vector<pid_t> threadIds() override;

protected:
    // The relay holds the source's connection.
    virtual bool hasSource() const = 0;
};
