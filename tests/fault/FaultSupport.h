#pragma once

// Helpers of the fault tests: a brisk wait for long loops, and a lack of descriptors made on
// purpose.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

namespace fault {

// Runs the event loop until condition() holds or the deadline passes; returns condition().
// It sleeps only in the event loop, which the relay's own 10 ms tick wakes at the latest,
// so that a loop of thousands of rounds is not slowed by fixed pauses.
template<typename Condition>
bool waitBriskly(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    QDeadlineTimer timer(deadline);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (!condition()) {
        if (timer.hasExpired()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// While it lives, the process cannot open one more descriptor: its limit is lowered to the
// lowest free descriptor number. free() gives the old limit back.
class NoDescriptorToSpare
{
public:
    NoDescriptorToSpare()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(lowestFree);
        rlimit exhausted = m_saved;
        exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &exhausted);
    }
    ~NoDescriptorToSpare() { free(); }
    NoDescriptorToSpare(const NoDescriptorToSpare &) = delete;
    NoDescriptorToSpare &operator=(const NoDescriptorToSpare &) = delete;

    void free() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

} // namespace fault
