#pragma once

#include <QString>

#include <cstdint>

// What a run is known by across relays: a standby that follows an active relay holds the
// active's runs under the active's identities, so that a standby that takes over goes on with
// the same run, and a follower that comes back names the run it holds.
struct RunIdentity
{
    std::uint64_t id = 0;   // chosen at random when the run begins; never 0
    std::int64_t start = 0; // when it began, ms since 1970 (UTC)
    QString source;         // the source's peer as SourceIdentity::peer wrote it then
    bool operator==(const RunIdentity &) const = default;
};
