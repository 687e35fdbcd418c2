// The names of the slot states as the status shows them.

#include "engine/RelayFigures.h"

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
