/*
 * Lets one thread sleep in epoll until a listening socket has a connection or another thread calls
 * wake(). create() must succeed first, then associate() adds the listener as a one-shot entry that
 * rearm() has to enable again after each report. The eventfd stays armed throughout, and wait()
 * tells the two apart by their tags.
 */
#include "net/AcceptEvent.h"

#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Tags of the two descriptors in the epoll set.
constexpr std::uint64_t kListenerTag = 1;
constexpr std::uint64_t kWakeTag = 2;

epoll_event oneShotReadable(std::uint64_t tag)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = tag;
    return event;
}

} // namespace

int AcceptEvent::create()
{
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.isOpen()) {
        return errno;
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isOpen()) {
        return errno;
    }
    // Without EPOLLONESHOT, so it stays ready until wait() reads the counter and needs no
    // re-arming.
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.u64 = kWakeTag;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &wakeEvent) != 0) {
        return errno;
    }
    // The members are set only once every call has succeeded, so a failed create() leaves them as
    // they were.
    m_epoll = std::move(epoll);
    m_wake = std::move(wake);
    return 0;
}

int AcceptEvent::associate(int listenFd)
{
    epoll_event event = oneShotReadable(kListenerTag);
    return ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, listenFd, &event) == 0 ? 0 : errno;
}

int AcceptEvent::rearm(int listenFd)
{
    // The listener stays in the set after a one-shot report, merely disabled, so it is modified;
    // adding it again would fail with EEXIST.
    epoll_event event = oneShotReadable(kListenerTag);
    return ::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, listenFd, &event) == 0 ? 0 : errno;
}

AcceptEvent::WaitResult AcceptEvent::wait(int timeoutMs)
{
    epoll_event events[2];
    const int ready = ::epoll_wait(m_epoll.get(), events, 2, timeoutMs);
    if (ready < 0) {
        // An interrupted wait counts as a time-out, so TimedOut can come before timeoutMs has
        // passed.
        return errno == EINTR ? WaitResult::TimedOut : WaitResult::Failed;
    }
    bool signalled = false;
    bool woken = false;
    for (int k = 0; k < ready; ++k) {
        if (events[k].data.u64 == kListenerTag) {
            signalled = true;
        } else {
            std::uint64_t count;
            // Empties the counter; it can only fail when it is already empty.
            [[maybe_unused]] const ssize_t drained = ::read(m_wake.get(), &count, sizeof count);
            woken = true;
        }
    }
    // The listener comes first: its report has already disarmed it, so leaving it out would lose
    // the signal until the next rearm().
    if (signalled) {
        return WaitResult::Signalled;
    }
    return woken ? WaitResult::Woken : WaitResult::TimedOut;
}

void AcceptEvent::wake()
{
    // The eventfd adds up what is written, so several wakes before one read end a single wait.
    const std::uint64_t one = 1;
    // Can only fail when the counter is near overflow, and then a wake is pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
}
