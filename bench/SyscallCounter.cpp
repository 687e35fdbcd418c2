/*
 * Opens one kernel counter for each thread given and adds them up on request. The constructor does
 * all the setting up, and a failure there leaves a note that makes count() give nothing from then
 * on. The counters run from the moment they are opened, so a count is the total since then.
 */
#include "SyscallCounter.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// The trace point's number, from tracefs where it is mounted; -1 when neither place has it.
long long syscallEntryTracePoint()
{
    for (const char *path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                             "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
        // A file that is missing or may not be read fails the extraction too, and the next path is
        // tried.
        std::ifstream file(path);
        long long id = -1;
        if (file >> id) {
            return id;
        }
    }
    return -1;
}

} // namespace

SyscallCounter::SyscallCounter(const std::vector<pid_t> &threads)
{
    const long long tracePoint = syscallEntryTracePoint();
    if (tracePoint < 0) {
        m_note = "the trace point raw_syscalls:sys_enter is not in tracefs";
        return;
    }
    perf_event_attr attributes{};
    attributes.size = sizeof attributes;
    attributes.type = PERF_TYPE_TRACEPOINT;
    attributes.config = static_cast<__u64>(tracePoint);
    for (const pid_t thread : threads) {
        // The first -1 follows the thread on whichever processor it runs; the second puts the
        // counter in no group.
        const long fd =
            ::syscall(SYS_perf_event_open, &attributes, thread, -1, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd >= 0) {
            m_counters.emplace_back(static_cast<int>(fd));
        } else if (errno != ESRCH) { // a thread that has just ended made no calls of the run
            m_note = std::string("perf_event_open: ") + std::strerror(errno);
            // A sum over only some of the threads would pass for a whole one, so the counters
            // already open are dropped.
            m_counters.clear();
            return;
        }
    }
}

std::optional<std::int64_t> SyscallCounter::count() const
{
    if (!m_note.empty()) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    for (const UniqueFd &counter : m_counters) {
        // With read_format left at zero, a read gives this one 64-bit value.
        std::uint64_t value = 0;
        if (::read(counter.get(), &value, sizeof value) != sizeof value) {
            return std::nullopt;
        }
        total += static_cast<std::int64_t>(value);
    }
    return total;
}
