#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

// CPU time and resident memory, read from /proc. CPU times are in nanoseconds of run time
// (schedstat), far finer than the clock ticks of /proc/PID/stat.

// Marks the calling thread as the bench's own (a source or a scoreboard), so that its CPU
// time is not counted as the relay's. Any thread may call it.
void markDriverThread();
// CPU time of every thread of this process that is not the bench's own: the window thread,
// the accept watcher and whatever Qt runs.
std::int64_t relayThreadsCpuNs();
// CPU time of every live process in process group group, all their threads.
std::int64_t processGroupCpuNs(pid_t group);
// Page faults (minor and major) of the same threads as relayThreadsCpuNs, from /proc.
std::int64_t relayThreadsPageFaults();
// Page faults (minor and major) of every live process in process group group, all their
// threads, those that have ended included, from /proc.
std::int64_t processGroupPageFaults(pid_t group);
// The thread ids of the threads that relayThreadsCpuNs counts.
std::vector<pid_t> relayThreadIds();
// The thread ids of every thread of every live process in process group group.
std::vector<pid_t> processGroupThreadIds(pid_t group);
// CPU time of thread thread of this process; 0 once it has ended.
std::int64_t threadCpuNs(pid_t thread);
// CPU time that the whole machine has spent working (user, system, interrupts; not idle, not
// stolen by the host), over every core, from /proc/stat; in clock ticks, so 10 ms steps.
std::int64_t machineBusyNs();
// This process's resident memory in bytes.
std::int64_t residentBytes();
