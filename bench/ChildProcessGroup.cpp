/*
 * Starts a program as the leader of a new process group, measures the whole group through /proc
 * and ends it. The leader's pid, kept in m_leader, is also the group's number, so the measurements
 * and the signals need no list of processes. start comes first; stop sets m_leader back to -1 and
 * deletes the error file, so errors has to be read before it.
 */
#include "ChildProcessGroup.h"

#include "CpuAndMemory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

// True while some process of group is alive (zombies included).
bool groupHasMembers(pid_t group)
{
    // Signal 0 delivers nothing and only tests for existence, so a child that has ended but is not
    // yet reaped still keeps stop waiting.
    return ::kill(-group, 0) == 0;
}

} // namespace

bool ChildProcessGroup::start(const std::vector<std::string> &arguments,
                              const std::vector<std::string> &environment)
{
    // A writable array, since mkstemp replaces the X's in place; the child later opens the file by
    // this path, so the descriptor is not needed.
    char errorPath[] = "/tmp/tresqual-bench-XXXXXX";
    const int errorFd = ::mkstemp(errorPath);
    if (errorFd < 0) {
        return false;
    }
    ::close(errorFd);
    m_errorPath = errorPath;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath, O_WRONLY | O_TRUNC, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid: that makes m_leader valid as a group number too.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **entry = environ; *entry; ++entry) {
        envp.push_back(*entry);
    }
    for (const std::string &entry : environment) {
        envp.push_back(const_cast<char *>(entry.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error code itself. The argv and envp pointers borrow from the
    // caller's strings, which outlive this call.
    const int code = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (code != 0) {
        return false;
    }
    m_leader = pid;
    return true;
}

int ChildProcessGroup::leaderSocketCount() const
{
    const std::string folder = "/proc/" + std::to_string(m_leader) + "/fd";
    DIR *directory = ::opendir(folder.c_str());
    if (!directory) {
        return 0;
    }
    int sockets = 0;
    while (const dirent *entry = ::readdir(directory)) {
        char target[64] = {};
        const std::string link = folder + "/" + entry->d_name;
        // readlink adds no terminator; the zeroed buffer, filled to one byte less than its size,
        // keeps one.
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0) {
            ++sockets;
        }
    }
    ::closedir(directory);
    return sockets;
}

std::int64_t ChildProcessGroup::cpuNs() const
{
    return processGroupCpuNs(m_leader);
}

std::int64_t ChildProcessGroup::pageFaults() const
{
    return isRunning() ? processGroupPageFaults(m_leader) : 0;
}

std::vector<pid_t> ChildProcessGroup::threadIds() const
{
    return isRunning() ? processGroupThreadIds(m_leader) : std::vector<pid_t>();
}

std::string ChildProcessGroup::errors() const
{
    std::ifstream file(m_errorPath);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void ChildProcessGroup::stop()
{
    if (m_leader <= 0) {
        return;
    }
    const pid_t group = m_leader;
    // Cleared first, so a second stop, such as the destructor's, returns at once.
    m_leader = -1;
    ::kill(-group, SIGTERM);
    // Reaps the group's processes as they end; those whose parent ended first were handed to
    // this process, the subreaper. A process that ignores SIGTERM is killed after 2 s; after
    // 5 s what is left is left to the system.
    const auto start = std::chrono::steady_clock::now();
    while (groupHasMembers(group)) {
        // Takes every child that has already ended, without blocking, before the time limits are
        // looked at.
        while (::waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited > std::chrono::seconds(5)) {
            break;
        }
        if (waited > std::chrono::seconds(2)) {
            ::kill(-group, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::unlink(m_errorPath.c_str());
}
