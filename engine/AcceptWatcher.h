#pragma once

#include "net/AcceptEvent.h"

#include <QEvent>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class QObject;

// The accept watcher: a thread of its own that waits on the accept event and posts
// WM_SOURCE_ACCEPT to its receiver once per waiting connection. It owns the event and the thread;
// its destructor sets the stop flag, wakes the wait and joins the thread, so that nothing the
// thread reads goes away before it has ended.
//
// Threads: start() and the destructor run on the receiver's thread; the thread itself only waits
// on the event and posts.
class AcceptWatcher
{
public:
    // Posted to the receiver: the listening socket has a connection to accept.
    static constexpr QEvent::Type WM_SOURCE_ACCEPT = static_cast<QEvent::Type>(QEvent::User + 1);

    // receiver: where the messages go; it outlives the watcher.
    explicit AcceptWatcher(QObject &receiver);
    ~AcceptWatcher();
    AcceptWatcher(const AcceptWatcher &) = delete;
    AcceptWatcher &operator=(const AcceptWatcher &) = delete;

    // Creates the event and starts the thread; on failure fills error with a ready-to-show text
    // and leaves neither. Once.
    bool start(QString &error);
    // The event that a listener is tied to; valid once start() succeeded.
    AcceptEvent &event() { return *m_hAcceptEvent; }

private:
    // The thread's loop: waits and posts until the stop flag is set.
    void run();

    QObject &m_receiver;                         // where WM_SOURCE_ACCEPT is posted
    std::unique_ptr<AcceptEvent> m_hAcceptEvent; // made by start(); read by the thread
    std::atomic<bool> m_bStopWatcher = false;    // the thread is to end; set once
    std::thread m_watcherThread;                 // runs run() from start() to the destructor
};
