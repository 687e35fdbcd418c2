#include "CpuAndMemory.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace {

std::mutex s_driverThreadsMutex;
std::set<pid_t> s_driverThreads; // thread ids of the bench's own threads

// The first field of a schedstat file: nanoseconds spent running. 0 when the task is gone.
std::int64_t runTimeNs(const std::string &schedstatPath)
{
    std::ifstream file(schedstatPath);
    std::int64_t ns = 0;
    file >> ns;
    return ns;
}

// Calls visit with the name of every numeric entry of folder.
template<typename Visit> void forEachNumericEntry(const std::string &folder, Visit visit)
{
    DIR *directory = ::opendir(folder.c_str());
    if (!directory) {
        return;
    }
    while (const dirent *entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            visit(name);
        }
    }
    ::closedir(directory);
}

// What a stat file of /proc (a process's or a thread's) says; all zero when it is gone.
struct StatFields
{
    pid_t group = -1;        // the process group
    std::int64_t faults = 0; // minor and major page faults
};

StatFields statOf(const std::string &statPath)
{
    std::ifstream file(statPath);
    std::string line;
    std::getline(file, line);
    // The command name may hold blanks and parentheses: the fields that follow start after
    // its last ')'. They are: state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt,
    // cminflt, majflt.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    char state = 0;
    long parent = 0;
    long group = -1;
    long session = 0;
    long terminal = 0;
    long terminalGroup = 0;
    unsigned long flags = 0;
    long long minor = 0;
    long long childrenMinor = 0;
    long long major = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld %ld %ld %ld %lu %lld %lld %lld", &state,
                    &parent, &group, &session, &terminal, &terminalGroup, &flags, &minor,
                    &childrenMinor, &major) != 10) {
        return {};
    }
    return {static_cast<pid_t>(group), minor + major};
}

// The process group of process pid, or -1 when it is gone.
pid_t processGroupOf(const std::string &pid)
{
    return statOf("/proc/" + pid + "/stat").group;
}

// Calls visit with the id of every thread of this process that is not the bench's own.
template<typename Visit> void forEachRelayThread(Visit visit)
{
    std::set<pid_t> driverThreads;
    {
        const std::lock_guard lock(s_driverThreadsMutex);
        driverThreads = s_driverThreads;
    }
    forEachNumericEntry("/proc/self/task", [&](const std::string &tid) {
        if (!driverThreads.count(static_cast<pid_t>(std::stol(tid)))) {
            visit(tid);
        }
    });
}

// Calls visit with the number of every live process in process group group.
template<typename Visit> void forEachGroupProcess(pid_t group, Visit visit)
{
    forEachNumericEntry("/proc", [&](const std::string &pid) {
        if (processGroupOf(pid) == group) {
            visit(pid);
        }
    });
}

} // namespace

void markDriverThread()
{
    const std::lock_guard lock(s_driverThreadsMutex);
    s_driverThreads.insert(::gettid());
}

std::int64_t relayThreadsCpuNs()
{
    std::int64_t total = 0;
    forEachRelayThread([&](const std::string &tid) {
        total += runTimeNs("/proc/self/task/" + tid + "/schedstat");
    });
    return total;
}

std::int64_t processGroupCpuNs(pid_t group)
{
    std::int64_t total = 0;
    forEachGroupProcess(group, [&](const std::string &pid) {
        const std::string tasks = "/proc/" + pid + "/task";
        forEachNumericEntry(tasks, [&](const std::string &tid) {
            total += runTimeNs(tasks + "/" + tid + "/schedstat");
        });
    });
    return total;
}

std::int64_t relayThreadsPageFaults()
{
    std::int64_t total = 0;
    forEachRelayThread([&](const std::string &tid) {
        total += statOf("/proc/self/task/" + tid + "/stat").faults;
    });
    return total;
}

std::int64_t processGroupPageFaults(pid_t group)
{
    std::int64_t total = 0;
    // A process's own stat file counts all its threads, those that have ended too.
    forEachGroupProcess(
        group, [&](const std::string &pid) { total += statOf("/proc/" + pid + "/stat").faults; });
    return total;
}

std::vector<pid_t> relayThreadIds()
{
    std::vector<pid_t> threads;
    forEachRelayThread(
        [&](const std::string &tid) { threads.push_back(static_cast<pid_t>(std::stol(tid))); });
    return threads;
}

std::vector<pid_t> processGroupThreadIds(pid_t group)
{
    std::vector<pid_t> threads;
    forEachGroupProcess(group, [&](const std::string &pid) {
        forEachNumericEntry("/proc/" + pid + "/task", [&](const std::string &tid) {
            threads.push_back(static_cast<pid_t>(std::stol(tid)));
        });
    });
    return threads;
}

std::int64_t threadCpuNs(pid_t thread)
{
    return runTimeNs("/proc/self/task/" + std::to_string(thread) + "/schedstat");
}

std::int64_t machineBusyNs()
{
    std::ifstream file("/proc/stat");
    std::string label;
    std::int64_t user = 0;
    std::int64_t nice = 0;
    std::int64_t system = 0;
    std::int64_t idle = 0;
    std::int64_t ioWait = 0;
    std::int64_t irq = 0;
    std::int64_t softIrq = 0;
    file >> label >> user >> nice >> system >> idle >> ioWait >> irq >> softIrq;
    if (label != "cpu") {
        return 0;
    }
    return (user + nice + system + irq + softIrq) * (1000000000 / ::sysconf(_SC_CLK_TCK));
}

std::int64_t residentBytes()
{
    std::ifstream file("/proc/self/statm");
    std::int64_t pages = 0;
    std::int64_t resident = 0;
    file >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}
