#pragma once

#include "sources/SourceIdentity.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

// The source's state and figures, alike for every kind, for the status page, the metrics and
// the window's tips: what it is (its SourceIdentity; empty peer while absent), whether it is
// there, since when, its bytes and its last failure. Only the relay core changes them (its
// moveSource), the state along the moves that mayMove allows.
struct SourceFigures : SourceIdentity
{
    enum class State {
        Absent,    // no source: none connected, or the server is stopped
        Connected, // the source is there and is read as its bytes come
        HeldBack,  // connected, but not read until the journal has memory for what it sent
        Lost,      // it cannot be read now (a line unplugged, Redis away); lastFailure says why
    };

    // The state's name as the status shows it: absent, connected, heldBack, lost.
    static QString stateName(State state);
    // Whether the state may move from from to to.
    static bool mayMove(State from, State to);

    State state = State::Absent;
    QDateTime since;         // when it connected, or was lost (UTC)
    std::int64_t bytes = 0;  // received from it since it connected
    std::int64_t chunks = 0; // journal chunks its bytes made
    // Chunks that found no memory even after the journal let go of the past, and so reached
    // no scoreboard.
    std::int64_t chunksLost = 0;
    QString lastFailure;     // why it was last lost, on one line; empty if it never was
    QDateTime lastFailureAt; // when (UTC)

    // The source is there, read or held back.
    bool isConnected() const { return state == State::Connected || state == State::HeldBack; }
};
