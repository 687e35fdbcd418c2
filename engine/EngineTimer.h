#pragma once

#include "engine/EngineClock.h"

#include <QObject>
#include <QTimer>

#include <chrono>

// A timer on an EngineClock, shaped as QTimer: on the steady clock it is a QTimer; on a clock
// that fires timers itself (a test's), that clock fires it when its time comes. The clock is
// read at each start, from where the owner keeps it, so that a test may give one after the
// timer was made.
//
// Threads: the thread that owns it, as a QTimer.
class EngineTimer : public QObject
{
    Q_OBJECT

public:
    // clock: where the owner keeps the clock it goes by; read at each start.
    explicit EngineTimer(EngineClock *const &clock, QObject *parent = nullptr);
    ~EngineTimer() override;

    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    // Starts it, or starts it anew, to fire interval from now (and, periodic, every interval).
    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const;
    // When it fires next; only while it is armed on a clock that fires timers.
    EngineClock::Clock::time_point due() const { return m_due; }

signals:
    void timeout();

private:
    friend class EngineClock;

    // Its time has come on the clock that holds it.
    void fire();

    EngineClock *const &m_clock;      // the owner's clock
    EngineClock *m_armedOn = nullptr; // the clock that fires it, while one does
    QTimer m_qtTimer;                 // fires it on the steady clock
    std::chrono::milliseconds m_interval{0};
    bool m_singleShot = false;
    EngineClock::Clock::time_point m_due; // while armed on m_armedOn
};
