// The relay's figures: each slot's state since when, its failures and its rate, kept as the
// relay goes, so that reading them costs nothing.

#include "engine/RelayEngine.h"

#include <algorithm>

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

const ScoreboardFigures &RelayEngine::scoreboardFigures(int i) const
{
    return m_figures[static_cast<std::size_t>(i)];
}

void RelayEngine::NoteSlotState(int i)
{
    using State = ScoreboardFigures::State;
    State state = State::Unused;
    if (isRelinkPending(i)) {
        state = State::Waiting;
    } else {
        switch (m_links[static_cast<std::size_t>(i)].link.state()) {
        case LinkState::Connecting:
            state = State::Connecting;
            break;
        case LinkState::Replaying:
            state = State::Replaying;
            break;
        case LinkState::Live:
            state = State::Live;
            break;
        case LinkState::None:
        case LinkState::Draining:
            state = m_relinks[static_cast<std::size_t>(i)]->down ? State::Down : State::Unused;
            break;
        }
    }
    ScoreboardFigures &figures = m_figures[static_cast<std::size_t>(i)];
    if (figures.state != state || !figures.since.isValid()) {
        figures.state = state;
        figures.since = QDateTime::currentDateTimeUtc();
    }
}

void RelayEngine::NoteSlotFailure(int i, int code, const QString &text)
{
    ScoreboardFigures &figures = m_figures[static_cast<std::size_t>(i)];
    figures.lastErrorCode = code;
    figures.lastError = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    figures.lastErrorAt = QDateTime::currentDateTimeUtc();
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
    for (ScoreboardFigures &figures : m_figures) {
        figures.rateAt = (figures.rateAt + 1) % static_cast<int>(figures.sentAtSecond.size());
        figures.sentAtSecond[static_cast<std::size_t>(figures.rateAt)] = figures.bytesSent;
        moving =
            moving || std::any_of(figures.sentAtSecond.begin(), figures.sentAtSecond.end(),
                                  [&](std::int64_t sent) { return sent != figures.bytesSent; });
    }
    // Once every rate has been 0 for a whole window, nothing needs sampling until bytes move.
    if (!moving) {
        m_rateTimer.stop();
    }
}
