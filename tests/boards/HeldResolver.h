#pragma once

#include "boards/HostLookup.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A resolver that the test holds: each call waits until released, then answers name as
// ::1, or ENOENT for a name starting with "no-". Shared with the lookup threads, which may
// outlive the test's objects.
struct HeldResolver
{
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> asked; // every name asked, in order
    int running = 0;                // calls under way now
    int mostRunning = 0;            // the most calls under way at once

    void release()
    {
        const std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
    int callsUnderWay()
    {
        const std::lock_guard guard(lock);
        return running;
    }
    int mostAtOnce()
    {
        const std::lock_guard guard(lock);
        return mostRunning;
    }
    std::vector<std::string> names()
    {
        const std::lock_guard guard(lock);
        return asked;
    }
};

inline HostLookup::Resolve resolverOf(const std::shared_ptr<HeldResolver> &held)
{
    return [held](const std::string &name, std::vector<SocketAddress> &addresses,
                  std::string &reason) {
        std::unique_lock guard(held->lock);
        held->asked.push_back(name);
        held->mostRunning = std::max(held->mostRunning, ++held->running);
        held->changed.wait(guard, [&] { return held->released; });
        --held->running;
        if (name.rfind("no-", 0) == 0) {
            reason = "Name or service not known";
            return ENOENT;
        }
        SocketAddress address;
        SocketAddress::parse("::1", address);
        addresses = {address};
        return 0;
    };
}
