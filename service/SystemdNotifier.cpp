/*
 * Turns the relay engine's change signals and a periodic timer into messages for systemd. A signal
 * enters at statusChanged(), passes through sendPendingStatus() and sendStatus(), and leaves
 * through send(); a running status timer holds it back, so that a burst ends in one line. The
 * phase opens this path at ready() and closes it at stopping(). Watchdog messages go from their
 * own timer straight to send(), whatever the phase.
 */
#include "service/SystemdNotifier.h"

#include "log/EventLog.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <systemd/sd-daemon.h>

SystemdNotifier::SystemdNotifier(RelayEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    const char *socket = std::getenv("NOTIFY_SOCKET");
    m_enabled = socket && *socket;
    if (!m_enabled) {
        return;
    }
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(kStatusInterval);
    connect(&m_statusTimer, &QTimer::timeout, this, &SystemdNotifier::sendPendingStatus);
    connect(&engine, &RelayEngine::serverStateChanged, this, &SystemdNotifier::statusChanged);
    connect(&engine, &RelayEngine::sourceStateChanged, this, &SystemdNotifier::statusChanged);
    connect(&engine, &RelayEngine::linkStateChanged, this, &SystemdNotifier::statusChanged);
    connect(&engine, &RelayEngine::journalChanged, this, &SystemdNotifier::statusChanged);

    // Checks WATCHDOG_PID as well: a watchdog set for another process is not ours to feed.
    std::uint64_t watchdogUsec = 0;
    // The 0 leaves the variables in the environment. The result is above 0 when this process has a
    // watchdog to feed, 0 when not, and a negated errno on failure.
    const int watchdog = sd_watchdog_enabled(0, &watchdogUsec);
    if (watchdog < 0) {
        EventLog::record(EventLog::Priority::Warning,
                         QStringLiteral("systemd's watchdog is not fed: WATCHDOG_USEC cannot be "
                                        "read (%1)")
                             .arg(EventLog::describeError(-watchdog)));
    } else if (watchdog > 0) {
        // Twice per interval, so that one late tick is no miss; at least every millisecond.
        const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::microseconds(watchdogUsec / 2));
        // WATCHDOG_USEC=30000000 gives 15000 ms. Half of 1500 µs is cut to 0 ms, and a timer of 0
        // would fire on every pass of the event loop, hence the floor.
        m_watchdogTimer.setInterval(std::max(interval, std::chrono::milliseconds(1)));
        connect(&m_watchdogTimer, &QTimer::timeout, this,
                [this] { send(QStringLiteral("WATCHDOG=1")); });
        m_watchdogTimer.start();
    }
}

void SystemdNotifier::ready()
{
    // Without a socket the constructor left the status timer repeating and with no interval:
    // started below, it would fire without end.
    if (!m_enabled) {
        return;
    }
    m_phase = Phase::Running;
    m_lastStatus = statusOf(m_engine);
    m_statusChanged = false;
    send(QStringLiteral("READY=1\nSTATUS=") + m_lastStatus);
    m_statusTimer.start();
}

void SystemdNotifier::reloading()
{
    // systemd from version 253 on wants the moment of the reload with it; 252 ignores it.
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch()); // CLOCK_MONOTONIC
    send(QStringLiteral("RELOADING=1\nMONOTONIC_USEC=%1").arg(now.count()));
}

void SystemdNotifier::stopping()
{
    m_phase = Phase::Stopping;
    m_statusTimer.stop();
    send(QStringLiteral("STOPPING=1\nSTATUS=stopping"));
}

QString SystemdNotifier::statusOf(const RelayEngine &engine)
{
    if (!engine.isRunning()) {
        return QStringLiteral("server stopped");
    }
    int linked = 0;
    int live = 0;
    for (int i = 0; i < engine.slotCount(); ++i) {
        const RelayEngine::LinkState state = engine.linkState(i);
        // A slot that waits to be relinked counts as linked though it has no link now: one slot
        // live, one waiting and one unused give "1 of 2 scoreboards live".
        linked += state != RelayEngine::LinkState::None || engine.isRelinkPending(i) ? 1 : 0;
        live += state == RelayEngine::LinkState::Live ? 1 : 0;
    }
    return QStringLiteral("%1, %2 of %3 scoreboards live, %4 bytes in the journal")
        .arg(engine.isSourceConnected() ? QStringLiteral("source connected")
                                        : QStringLiteral("no source"))
        .arg(live)
        .arg(linked)
        .arg(engine.journalBytes());
}

void SystemdNotifier::send(const QString &state)
{
    if (!m_enabled) {
        return;
    }
    const int result = sd_notify(0, state.toUtf8().constData());
    if (result < 0 && !m_failureLogged) {
        // systemd may have gone away for a while; the relay goes on, and so do the tries.
        m_failureLogged = true;
        EventLog::record(EventLog::Priority::Warning,
                         QStringLiteral("cannot tell systemd how the service is: %1")
                             .arg(EventLog::describeError(-result)));
    }
}

void SystemdNotifier::statusChanged()
{
    if (m_phase != Phase::Running) {
        return;
    }
    // Marked before the timer is asked, since sendPendingStatus() does nothing without the mark.
    // Of changes at 0, 300 and 700 ms, the first is sent at once and the other two share one line
    // at 1000 ms.
    m_statusChanged = true;
    if (!m_statusTimer.isActive()) {
        sendPendingStatus();
    }
}

void SystemdNotifier::sendPendingStatus()
{
    if (!m_statusChanged || m_phase != Phase::Running) {
        return; // nothing changed in the last second: the timer rests until something does
    }
    m_statusChanged = false;
    sendStatus();
}

void SystemdNotifier::sendStatus()
{
    const QString status = statusOf(m_engine);
    // A signal can leave the text as it was. The timer is then not started, so the next real
    // change goes out at once.
    if (status == m_lastStatus) {
        return;
    }
    m_lastStatus = status;
    send(QStringLiteral("STATUS=") + status);
    m_statusTimer.start();
}
