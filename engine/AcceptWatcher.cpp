#include "engine/AcceptWatcher.h"

#include <QCoreApplication>

#include <chrono>
#include <system_error>

namespace {

constexpr int kWatcherWaitMs = 1000;
// After a failed wait the watcher pauses, so that a broken event cannot make it spin.
constexpr auto kWatcherFailurePause = std::chrono::milliseconds(100);

} // namespace

AcceptWatcher::AcceptWatcher(QObject &receiver)
    : m_receiver(receiver)
{}

AcceptWatcher::~AcceptWatcher()
{
    m_bStopWatcher = true; // seen after the current wait at the latest
    if (m_watcherThread.joinable()) {
        m_hAcceptEvent->wake(); // ends that wait now
        m_watcherThread.join(); // nothing the thread reads may go away before this returns
    }
}

bool AcceptWatcher::start(QString &error)
{
    auto event = std::make_unique<AcceptEvent>();
    if (const int code = event->create()) {
        error = QStringLiteral("Can't create WSAEvent!!!\r\nError = %1.").arg(code);
        return false;
    }
    m_hAcceptEvent = std::move(event);
    try {
        m_watcherThread = std::thread(&AcceptWatcher::run, this);
    } catch (const std::system_error &failure) {
        m_hAcceptEvent.reset();
        error = QStringLiteral("Can't start the accept watcher!!!\r\nError = %1.")
                    .arg(failure.code().value());
        return false;
    }
    return true;
}

// Runs on the watcher thread: it only waits and posts.
void AcceptWatcher::run()
{
    while (!m_bStopWatcher) {
        switch (m_hAcceptEvent->wait(kWatcherWaitMs)) {
        case AcceptEvent::WaitResult::Signalled:
            // The event stays disarmed until the receiver has accepted, so this posts once per
            // waiting connection and none is lost.
            QCoreApplication::postEvent(&m_receiver, new QEvent(WM_SOURCE_ACCEPT));
            break;
        case AcceptEvent::WaitResult::Failed:
            std::this_thread::sleep_for(kWatcherFailurePause);
            break;
        case AcceptEvent::WaitResult::TimedOut:
        case AcceptEvent::WaitResult::Woken:
            break;
        }
    }
}
