#pragma once

#include "engine/RelayFigures.h"

#include <QDateTime>
#include <QString>

#include <array>

// What the status shows of a scoreboard: the state a person reads on the page and an alert
// goes by, and since when it holds. A board whose link failed is "waiting" for a short while,
// as a retry may bring it straight back, and "down" from then on, counted from its first
// failure however many tries fail after it; a board that is not tried again is down at once.
struct ScoreboardCondition
{
    // How long a failed board is waiting before it is down.
    static constexpr qint64 kDownAfterSeconds = 10;
    // Every state the status shows, one series each in the metrics.
    static constexpr std::array<const char *, 6> kStates{"connecting", "replaying", "live",
                                                         "waiting",    "down",      "standby"};

    QString state;   // one of kStates
    QDateTime since; // when it began (UTC)

    // The condition of a board in use with figures, at now.
    static ScoreboardCondition of(const ScoreboardFigures &figures, const QDateTime &now);
    // A board that a standby relay links only when it takes over, since it became standby.
    static ScoreboardCondition standby(const QDateTime &since)
    {
        return {QStringLiteral("standby"), since};
    }
};
