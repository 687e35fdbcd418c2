#include "sources/SourceFigures.h"

QString SourceFigures::stateName(State state)
{
    switch (state) {
    case State::Absent:
        return QStringLiteral("absent");
    case State::Connected:
        return QStringLiteral("connected");
    case State::HeldBack:
        return QStringLiteral("heldBack");
    case State::Lost:
        return QStringLiteral("lost");
    }
    return {};
}

bool SourceFigures::mayMove(State from, State to)
{
    switch (to) {
    case State::Absent:
        // A source ends, or goes with the server, from any state.
        return true;
    case State::Connected:
        // A new source, one found again, or one that is read again after a hold.
        return from != State::Connected;
    case State::HeldBack:
        return from == State::Connected;
    case State::Lost:
        // A source can be lost before it was ever there (a line that cannot be opened), and
        // can fail again while it is lost.
        return true;
    }
    return false;
}
