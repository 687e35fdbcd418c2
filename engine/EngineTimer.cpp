/*
 * Each start offers the timer to the clock first and falls back to the QTimer if refused; both
 * paths end in timeout().
 */
#include "engine/EngineTimer.h"

#include <algorithm>

EngineTimer::EngineTimer(EngineClock *const &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    connect(&m_qtTimer, &QTimer::timeout, this, &EngineTimer::timeout);
}

EngineTimer::~EngineTimer()
{
    stop();
}

void EngineTimer::start(std::chrono::milliseconds interval)
{
    stop();
    m_interval = interval;
    m_due = m_clock->now() + m_interval;
    if (m_clock->arm(*this)) {
        m_armedOn = m_clock;
        return;
    }
    m_qtTimer.setSingleShot(m_singleShot);
    m_qtTimer.start(m_interval);
}

void EngineTimer::stop()
{
    // Disarms on m_armedOn, not m_clock, since the owner may have changed clocks since the start.
    if (m_armedOn != nullptr) {
        m_armedOn->disarm(*this);
        m_armedOn = nullptr;
    }
    m_qtTimer.stop();
}

bool EngineTimer::isActive() const
{
    return m_armedOn != nullptr || m_qtTimer.isActive();
}

void EngineTimer::fire()
{
    if (m_singleShot) {
        stop();
    } else {
        // A period of 0 would fire for ever at one instant.
        m_due += std::max(m_interval, std::chrono::milliseconds(1));
    }
    // Emitted last, so that a slot may restart or stop the timer without its new state being
    // overwritten.
    emit timeout();
}
