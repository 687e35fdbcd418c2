#pragma once

#include "recording/RecordingReader.h"
#include "replay/ReplayConnection.h"

#include <QString>

#include <cstdint>

// Sends a recording's chunks over a connection, each at its recorded time from the first chunk
// sent, scaled by the speed. Deadlines are absolute, on the monotonic clock, from one start:
// a chunk that leaves late does not make every later one late.
struct TimedReplay
{
    double speed = 1.0;          // 0: no waiting at all
    std::int64_t fromMicros = 0; // the first chunk sent is the first at or after this time
    bool loop = false;           // starts over at the end, on the same connection, until killed
    bool skipDamaged = false;
    std::int64_t maxGapMicros = 0; // the longest gap between the records sent that it takes

    // Whether the records to send are never further apart than maxGapMicros: a time from a
    // damaged clock or a crafted file would otherwise hold the replay for years. Said on
    // standard error when they are; says nothing of damage, which the replay tells.
    bool checkGaps(RecordingReader &reader, const QString &file) const;

    // The program's exit status: 0 when the relay took every chunk, 1 when the connection failed,
    // the relay refused or cut the stream, the file could not be read, a damaged record stopped
    // it or nothing was at or after the start; each said on standard error with file as the
    // recording's name.
    int run(RecordingReader &reader, ReplayConnection &connection, const QString &file) const;
};
