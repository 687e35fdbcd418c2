#pragma once

#include "boards/ReplayPolicy.h"

#include <QString>

#include <optional>

// Where a board is and how it is driven, as the table of kinds reads it (BoardKinds::target):
// the address names the kind by its prefix ("192.168.1.20", "serial:/dev/ttyUSB0",
// "udp:239.1.2.3"), and the options are that kind's, in the form it reads them ("9600,8N1").
// Plain data; any thread.
struct BoardTarget
{
    QString address; // an IPv4 or IPv6 address or a host name, or a prefixed kind's target
    int port = 0;    // 1 to 65535; 0 for a kind without ports
    QString options; // the kind's options; empty where it takes none
    // How much of the past it is sent when it links (Replay4TabloNN); none: its kind's default.
    std::optional<ReplayPolicy> replay = std::nullopt;

    bool operator==(const BoardTarget &) const = default;
};
