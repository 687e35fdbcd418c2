#pragma once

#include "recording/RecordingReader.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The longest gap between the records that a pass meets, from each to the next.
struct LongestGap
{
    std::int64_t micros = 0;      // the gap
    std::int64_t afterMicros = 0; // the time of the record that ends it
    std::optional<std::int64_t> lastMicros;

    void see(std::int64_t timeMicros)
    {
        if (lastMicros && timeMicros - *lastMicros > micros) {
            micros = timeMicros - *lastMicros;
            afterMicros = timeMicros;
        }
        lastMicros = timeMicros;
    }
    // What to say of a gap beyond most: where it is, and that a replay refuses it.
    QString beyond(std::int64_t most) const;
};

// One pass over a recording's records, as every task of tresqual-replay makes it: each chunk
// to onChunk, each damaged record reported on standard error and, when skipDamaged, left out.
struct RecordWalk
{
    // Takes a chunk's time (since the run's start) and bytes; false stops the walk (the
    // callback has said why).
    using ChunkHandler = std::function<bool(std::int64_t timeMicros, QByteArrayView bytes)>;

    bool completed = false; // the walk reached the end of the file
    bool endSeen = false;   // the run's end record was read
    std::int64_t endOffset = 0;
    std::int64_t endTimeMicros = 0;
    std::uint64_t endChunkBytes = 0;    // as the end record counts them
    std::optional<std::int64_t> tornAt; // where the whole records end, before a torn tail
    int damagedRecords = 0;

    // report: tell each damaged record on standard error (file names the recording there); a
    // walk that goes over the file again says nothing new. A file that cannot be read is
    // always told.
    // What to say of a torn tail: where the whole records end.
    QString tornTailNote() const;

    static RecordWalk walk(RecordingReader &reader, const QString &file, bool skipDamaged,
                           bool report, const ChunkHandler &onChunk);
};
