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

// The process group of process pid, or -1 when it is gone.
pid_t processGroupOf(const std::string &pid)
{
    std::ifstream file("/proc/" + pid + "/stat");
    std::string line;
    std::getline(file, line);
    // The command name may hold blanks and parentheses: the fields that follow start after
    // its last ')'. They are: state, ppid, pgrp.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    char state = 0;
    long parent = 0;
    long group = -1;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) != 3) {
        return -1;
    }
    return static_cast<pid_t>(group);
}

} // namespace

void markDriverThread()
{
    const std::lock_guard lock(s_driverThreadsMutex);
    s_driverThreads.insert(::gettid());
}

std::int64_t relayThreadsCpuNs()
{
    std::set<pid_t> driverThreads;
    {
        const std::lock_guard lock(s_driverThreadsMutex);
        driverThreads = s_driverThreads;
    }
    std::int64_t total = 0;
    forEachNumericEntry("/proc/self/task", [&](const std::string &tid) {
        if (!driverThreads.count(static_cast<pid_t>(std::stol(tid)))) {
            total += runTimeNs("/proc/self/task/" + tid + "/schedstat");
        }
    });
    return total;
}

std::int64_t processGroupCpuNs(pid_t group)
{
    std::int64_t total = 0;
    forEachNumericEntry("/proc", [&](const std::string &pid) {
        if (processGroupOf(pid) != group) {
            return;
        }
        const std::string tasks = "/proc/" + pid + "/task";
        forEachNumericEntry(tasks, [&](const std::string &tid) {
            total += runTimeNs(tasks + "/" + tid + "/schedstat");
        });
    });
    return total;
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
