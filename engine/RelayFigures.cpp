// The relay's figures: each slot's state since when, its failures and its rate, kept as the
// relay goes, so that reading them costs nothing.

#include "engine/RelayEngine.h"

QString ScoreboardFigures::stateName(State state)
{
    switch (state) {
    case State::Unused:
        return QStringLiteral("unused");
    case State::Connecting:
        return QStringLiteral("connecting");
    case State::Replaying:
        return QStringLiteral("replaying");
    case State::Live:
        return QStringLiteral("live");
    case State::Waiting:
        return QStringLiteral("waiting");
    case State::Down:
        return QStringLiteral("down");
    }
    return {};
}

void RelayEngine::EnsureRatesSampled()
{
    if (!m_rateTimer.isActive()) {
        m_rateTimer.start();
    }
}

void RelayEngine::SampleRates()
{
    bool moving = false;
    for (const auto &slot : m_slots) {
        moving = slot->sampleRate() || moving;
    }
    // Once every rate has been 0 for a whole window, nothing needs sampling until bytes move.
    if (!moving) {
        m_rateTimer.stop();
    }
}
