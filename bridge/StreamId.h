#pragma once

#include <QByteArray>

#include <compare>
#include <cstdint>

// A stream entry's ID as the relays write it: MS-SEQ, where every entry of one run shares MS
// (the time the run began, in milliseconds, made larger than any earlier run's) and SEQ counts
// the run's entries, 0 being the run's marker.
struct StreamId
{
    std::uint64_t ms = 0;
    std::uint64_t seq = 0;

    // "MS-SEQ"; false for anything else.
    static bool parse(const QByteArray &text, StreamId &id);
    QByteArray text() const { return QByteArray::number(ms) + '-' + QByteArray::number(seq); }

    auto operator<=>(const StreamId &) const = default;
};

inline bool StreamId::parse(const QByteArray &text, StreamId &id)
{
    const qsizetype dash = text.indexOf('-');
    bool msOk = false;
    bool seqOk = false;
    id.ms = text.left(dash).toULongLong(&msOk, 10);
    id.seq = text.mid(dash + 1).toULongLong(&seqOk, 10);
    return dash > 0 && msOk && seqOk;
}
