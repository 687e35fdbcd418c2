#pragma once

#include "boards/BoardTarget.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A relay of a venue pair as the status tells it: its role and since when, its failovers, the
// standbys that follow it, and, at a standby, its link to the active. Plain data, made on the
// engine's thread for each snapshot.
struct PairFigures
{
    // One standby that follows this relay.
    struct Follower
    {
        QString peer;
        std::uint64_t run = 0;
        std::int64_t offset = 0;   // where it stands in the run
        std::int64_t lagBytes = 0; // what it has yet to be sent
        double lagSeconds = 0;     // how long it has been behind
    };
    // The standby's link to the active.
    struct Follow
    {
        QString active; // "host:port"
        bool following = false;
        std::uint64_t run = 0;
        std::int64_t offset = 0;   // the run's bytes it holds
        std::int64_t lagBytes = 0; // behind the active, as its last tick said
        QString lastFailure;
    };

    // A scoreboard a standby links when it takes over; until then its row shows "standby".
    struct StandbyBoard
    {
        int slot = 0; // from 0
        BoardTarget target;
    };

    bool active = true;
    QDateTime since;            // when it took its role
    std::int64_t failovers = 0; // times it became the active one after following
    QString venueAddress;       // ActiveWhileHolding; empty: none
    std::vector<Follower> followers;
    std::optional<Follow> follow;            // at a relay with FollowFrom
    std::vector<StandbyBoard> standbyBoards; // at a standby: the boards the settings list
};
