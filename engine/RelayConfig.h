#pragma once

#include "boards/ReplayPolicy.h"
#include "net/AddressAllowList.h"
#include "sources/SourceIdentity.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

// One scoreboard slot as the settings want it.
struct ScoreboardTarget
{
    // An IPv4 or IPv6 address, or a host name (looked up at each attempt); or, as the table of
    // kinds reads it (BoardKinds), another kind's target, such as a serial device or a UDP
    // destination.
    QString address;
    int port = 0;         // 1 to 65535; a serial line has none
    bool link = false;    // the slot is to be linked to address:port; otherwise it stays unlinked
    QString options = {}; // how its kind drives it (Serial4TabloNN, Udp4TabloNN), as it reads them
    // How much of the past it is sent when it links (Replay4TabloNN); none: its kind's default.
    std::optional<ReplayPolicy> replay = std::nullopt;
    bool operator==(const ScoreboardTarget &) const = default;
};

// Everything that the settings ask of the relay, handed to the engine in one call
// (RelayEngine::Apply), so that neither program can apply a part of it and forget another.
struct RelayConfig
{
    // Where the source comes from: a TCP one connects to the listener; one of another kind is
    // fed to the engine's sink by the program, and no listener is opened.
    SourceIdentity::Kind source = SourceIdentity::Kind::Tcp;
    int port = 1234; // where the server listens for a TCP source
    // The address it listens on: empty for every IPv4 address (the window); :: for every
    // address, IPv4 and IPv6; or one address of this host.
    QString listenAddress;
    std::vector<ScoreboardTarget> scoreboards; // slot i's target; slots beyond are unlinked
    AddressAllowList sourceAllow;              // who may become the source
    std::int64_t journalLimitMiB = 1024;       // what the journal keeps; 0: no limit
    // How long a streaming source must have been silent before a newcomer from another address
    // that speaks may replace it; 0: at once.
    std::chrono::seconds sourceTakeover{5};
    // Where boards connect in, "ADDR:PORT" (AllowedListener::parsePlace); empty: nowhere.
    QString boardListen;
    AddressAllowList boardAllow = AddressAllowList::nobody(); // who may connect there
    int boardLimit = 64;                                      // the most at once
    // How far behind the journal's tail such a board may fall before it is cut; 0: as far as
    // the journal keeps.
    std::int64_t boardBehindLimitMiB = 0;
    ReplayPolicy boardReplay = ReplayPolicy::run(); // how much of the past each is sent

    bool operator==(const RelayConfig &) const = default;
};
