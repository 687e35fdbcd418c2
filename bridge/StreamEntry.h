#pragma once

#include "bridge/StreamId.h"

#include <QByteArrayView>

#include <cstdint>
#include <span>

// One element of a stream entry's fields as a read's reply gives it: its bytes, and whether the
// reply gives it as a string (a field's value that is not one is never a chunk or a marker's).
struct StreamField
{
    QByteArrayView bytes; // the element's bytes, in the reply's memory; empty when it has none
    bool isString = false;
};

// What a stream entry is, read from its ID and its fields (name, value, name, value...) by the
// rules of StreamFormat.h: a run's marker, its continuation, a chunk of data, a gap, or, for
// anything else that the stream holds, foreign. Reads nothing beyond the fields given; any thread.
struct StreamEntry
{
    enum class Kind { Start, Continuation, Data, Gap, Foreign };

    Kind kind = Kind::Foreign;
    StreamId after;            // Continuation: the run's entry before it
    StreamId of;               // Continuation: the run's marker
    QByteArrayView data;       // Data: the chunk's bytes, in the fields' memory
    std::int64_t gapBytes = 0; // Gap: how many bytes are missing

    static StreamEntry read(const StreamId &id, std::span<const StreamField> fields);
};
