#pragma once

#include "net/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Counts the system calls that some threads make from the moment it is made, not those of
// threads that they start later (the bench's own source thread, in the window's process, is
// one): the kernel's own count of entries into system calls (the
// raw_syscalls:sys_enter trace point, through perf_event_open), which costs the counted
// threads next to nothing and needs no program of its own. /proc keeps no such count (its
// syscr and syscw leave out recvmsg, sendmsg and the waits). Needs root, or a
// kernel.perf_event_paranoid that lets this user count trace points. Main thread only.
class SyscallCounter
{
public:
    // Counts the system calls of threads (thread ids, of any process).
    explicit SyscallCounter(const std::vector<pid_t> &threads);

    // The system calls counted so far; nothing when they cannot be counted (note() says why).
    std::optional<std::int64_t> count() const;
    // Why nothing is counted; empty when the count is whole.
    const std::string &note() const { return m_note; }

private:
    std::vector<UniqueFd> m_counters; // one per thread
    std::string m_note;
};
