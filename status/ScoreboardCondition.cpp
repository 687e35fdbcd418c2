#include "status/ScoreboardCondition.h"

ScoreboardCondition ScoreboardCondition::of(const ScoreboardFigures &figures, const QDateTime &now)
{
    using State = ScoreboardFigures::State;
    // A retry's connect is still part of the outage; its replay is the way back, shown as such.
    const bool failing = figures.outageSince.isValid() && figures.state != State::Replaying &&
                         figures.state != State::Live;
    if (!failing) {
        return {ScoreboardFigures::stateName(figures.state), figures.since};
    }
    const bool down =
        figures.state == State::Down || figures.outageSince.secsTo(now) >= kDownAfterSeconds;
    return {down ? QStringLiteral("down") : QStringLiteral("waiting"), figures.outageSince};
}
