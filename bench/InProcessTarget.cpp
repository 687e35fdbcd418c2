/*
 * Keeps the process's event loop running whenever the bench waits, since the relay works on this
 * same thread, and takes the CPU, page-fault and thread figures from helpers that look at the
 * relay's threads.
 */
#include "InProcessTarget.h"

#include "CpuAndMemory.h"
#include "EventLoopWaits.h"

namespace {

constexpr auto kAdoptDeadline = std::chrono::seconds(20);

} // namespace

bool InProcessTarget::adoptSource(std::string &failure)
{
    // Waiting must run the loop: a plain sleep would keep the relay from accepting the source.
    if (!runUntil([this] { return hasSource(); }, kAdoptDeadline)) {
        failure = "the source was not accepted";
        return false;
    }
    return true;
}

bool InProcessTarget::runUntil(const std::function<bool()> &condition,
                               std::chrono::milliseconds deadline)
{
    return runEventsUntil(condition, deadline);
}

void InProcessTarget::runFor(std::chrono::milliseconds duration)
{
    runEventsFor(duration);
}

std::int64_t InProcessTarget::cpuNs()
{
    return relayThreadsCpuNs();
}

std::int64_t InProcessTarget::pageFaults()
{
    return relayThreadsPageFaults();
}

std::vector<pid_t> InProcessTarget::threadIds()
{
    return relayThreadIds();
}
