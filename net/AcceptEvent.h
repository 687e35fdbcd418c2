#pragma once

#include "net/UniqueFd.h"

// The accept event: tied to a listening socket, it is signalled while a connection waits
// there. A wait that reports it disarms it, so that the watcher posts once per connection;
// the engine's thread re-arms it after each accept, and it then signals again at once if a
// further connection is already waiting. No connection is left waiting unaccepted. Closing
// the listener ends the association. Built on epoll (the listener) and an eventfd (wake).
//
// Threads: wait() runs on the watcher thread, wake() on any thread; everything else on the
// engine's thread.
class AcceptEvent
{
public:
    enum class WaitResult {
        Signalled, // a connection waits on the tied listener; the event is now disarmed
        TimedOut,  // nothing happened within the time-out
        Woken,     // wake() was called
        Failed,    // the wait itself failed
    };

    AcceptEvent() = default;

    // Makes the event. 0 or the errno of the failed call.
    int create();
    // Ties the event to a listening socket and arms it. 0 or errno.
    int associate(int listenFd);
    // Arms the event again after an accept. 0 or errno (ENOENT once the listener is closed).
    int rearm(int listenFd);
    // Waits at most timeoutMs milliseconds. Called by the watcher thread only.
    WaitResult wait(int timeoutMs);
    // Ends the current or next wait with Woken. Safe to call from any thread.
    void wake();

private:
    UniqueFd m_epoll; // watches the listener (one-shot) and m_wake
    UniqueFd m_wake;  // eventfd that wake() writes to
};
