/*
 * Sorts an entry by its sequence number, field count and field names; an entry that fits no branch
 * keeps the default kind, Foreign.
 */
#include "bridge/StreamEntry.h"

#include "bridge/StreamFormat.h"

#include <QByteArray>

namespace {

// The value of the first field named name among fields (name, value...), or null.
const StreamField *field(std::span<const StreamField> fields, const QByteArray &name)
{
    // Steps over names only; a last name without a value is skipped, so three elements give one
    // pair.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i].bytes == name) {
            return &fields[i + 1];
        }
    }
    return nullptr;
}

// Bounds the value before read() copies it to parse it; a null value fails too.
bool isShortValue(const StreamField *value)
{
    return value && value->isString &&
           value->bytes.size() <= StreamFormat::kLargestMarkerValueBytes;
}

bool is(const StreamField *value, const QByteArray &word)
{
    return value && value->bytes == word;
}

} // namespace

StreamEntry StreamEntry::read(const StreamId &id, std::span<const StreamField> fields)
{
    StreamEntry entry;
    const StreamField *run = field(fields, StreamFormat::kRun);
    const StreamField *data = field(fields, StreamFormat::kData);
    const StreamField *gap = field(fields, StreamFormat::kGap);
    const StreamField *after = field(fields, StreamFormat::kAfter);
    const StreamField *of = field(fields, StreamFormat::kOf);
    // The size counts names and values, so 2 is one field and 6 is three; an extra field makes the
    // entry foreign.
    if (id.seq == 0 && fields.size() == 2 && is(run, StreamFormat::kStart)) {
        entry.kind = Kind::Start;
    } else if (id.seq == 0 && fields.size() == 6 && is(run, StreamFormat::kContinue) &&
               isShortValue(after) && isShortValue(of) &&
               StreamId::parse(after->bytes.toByteArray(), entry.after) &&
               StreamId::parse(of->bytes.toByteArray(), entry.of)) {
        // A failed parse may already have filled after or of, so they count only under this kind.
        entry.kind = Kind::Continuation;
    } else if (id.seq > 0 && fields.size() == 2 && data && data->isString &&
               data->bytes.size() <= StreamFormat::kLargestChunkBytes) {
        entry.kind = Kind::Data;
        entry.data = data->bytes;
    } else if (id.seq > 0 && fields.size() == 2 && isShortValue(gap)) {
        bool ok = false;
        entry.gapBytes = gap->bytes.toByteArray().toLongLong(&ok);
        // "12" gives a gap of 12; "-5" leaves -5 in gapBytes but is foreign.
        entry.kind = ok && entry.gapBytes >= 0 ? Kind::Gap : Kind::Foreign;
    }
    return entry;
}
