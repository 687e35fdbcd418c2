#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// A program of someone else's (a reference relay), started in a process group of its own so
// that the whole pipeline it may start is measured and ended together. The bench must be the
// child subreaper (see main), so that the pipeline's orphans are reaped here too.
class ChildProcessGroup
{
public:
    ChildProcessGroup() = default;
    ~ChildProcessGroup() { stop(); }
    ChildProcessGroup(const ChildProcessGroup &) = delete;
    ChildProcessGroup &operator=(const ChildProcessGroup &) = delete;

    // Starts arguments[0] (looked up on PATH) with its standard input and output on
    // /dev/null and its errors into a file of its own, in this process's environment with
    // the NAME=value entries of environment added. False when it cannot start.
    bool start(const std::vector<std::string> &arguments,
               const std::vector<std::string> &environment = {});
    bool isRunning() const { return m_leader > 0; }
    pid_t leader() const { return m_leader; }
    // The sockets that the leader holds open.
    int leaderSocketCount() const;
    // CPU time of every process of the group so far, in nanoseconds.
    std::int64_t cpuNs() const;
    // Page faults of every process of the group so far, minor and major.
    std::int64_t pageFaults() const;
    // The thread ids of every process of the group.
    std::vector<pid_t> threadIds() const;
    // What the group wrote to its standard error.
    std::string errors() const;
    // Ends every process of the group and reaps them.
    void stop();

private:
    pid_t m_leader = -1;     // the started process; also the group's number
    std::string m_errorPath; // where its standard error goes
};
