#pragma once

#include "engine/RelayEngine.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// What the service tells systemd through sd_notify, for a unit of Type=notify: that it is ready
// (it listens), reloading, or stopping; a one-line status that `systemctl status` shows, sent at
// most once a second and only while something changes; and, when the unit sets WatchdogSec=,
// a sign of life at half that interval from a timer on the engine's thread, so that an engine
// that hangs stops it and systemd restarts the service. Without NOTIFY_SOCKET (not started by
// systemd) it sends nothing and logs nothing. Thread of the engine.
class SystemdNotifier : public QObject
{
    Q_OBJECT

public:
    // How often the status line may change at most.
    static constexpr std::chrono::milliseconds kStatusInterval{1000};

    // Reads NOTIFY_SOCKET and the watchdog's settings; the watchdog runs from here on.
    explicit SystemdNotifier(RelayEngine &engine, QObject *parent = nullptr);

    // The relay listens, at start or after a reload: READY=1 and the status.
    void ready();
    // A reload begins (RELOADING=1); ready() ends it.
    void reloading();
    // The service begins to stop (STOPPING=1); no status is sent after this.
    void stopping();

    // The status line for the engine as it is now.
    static QString statusOf(const RelayEngine &engine);

private:
    // Sends state (lines of "KEY=value"); a failure is logged once.
    void send(const QString &state);
    // Something the status tells has changed: sent now if a second has passed since the last,
    // otherwise when it has.
    void statusChanged();
    // The timer's end: sends the status if it changed meanwhile, else lets the timer rest.
    void sendPendingStatus();
    void sendStatus();

    RelayEngine &m_engine;        // the engine whose state the status tells; outlives this
    bool m_enabled = false;       // NOTIFY_SOCKET is set: systemd listens
    bool m_failureLogged = false; // a failed send has been logged; later ones are not
    // Where the service is: the status is sent only while it runs, from its first ready().
    enum class Phase { Starting, Running, Stopping };
    Phase m_phase = Phase::Starting;
    bool m_statusChanged = false; // the status changed since it was last sent
    QString m_lastStatus;         // the status line last sent
    QTimer m_statusTimer;         // single-shot: kStatusInterval after a status was sent
    QTimer m_watchdogTimer;       // sends WATCHDOG=1 at half the watchdog's interval
};
