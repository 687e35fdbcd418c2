#include "bridge/StreamEntry.h"
#include "bridge/StreamFormat.h"
#include "bridge/StreamId.h"
#include "fuzz/FuzzTargets.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// The fields of lines: each line one element, given as a string unless it starts with '\1'.
std::vector<StreamField> fieldsOf(const QList<QByteArray> &lines)
{
    std::vector<StreamField> fields;
    for (const QByteArray &line : lines) {
        const bool isString = !line.startsWith('\1');
        fields.push_back(
            {isString ? QByteArrayView(line) : QByteArrayView(line).sliced(1), isString});
    }
    return fields;
}

bool sameEntry(const StreamEntry &a, const StreamEntry &b)
{
    return a.kind == b.kind && a.after == b.after && a.of == b.of && a.data == b.data &&
           a.gapBytes == b.gapBytes;
}

// An entry as a relay writes it is read as what it is.
void checkWrittenEntries(const StreamId &id, const QByteArray &bytes)
{
    const StreamId marker{id.ms, 0};
    const StreamId chunk{id.ms, std::max<std::uint64_t>(id.seq, 1)};
    const QByteArray dataBytes = bytes.left(StreamFormat::kLargestChunkBytes);
    const QByteArray start[] = {StreamFormat::kRun, StreamFormat::kStart};
    const QByteArray data[] = {StreamFormat::kData, dataBytes};
    const QByteArray gap[] = {StreamFormat::kGap, QByteArray::number(id.seq)};
    const QByteArray continuation[] = {StreamFormat::kRun,   StreamFormat::kContinue,
                                       StreamFormat::kAfter, chunk.text(),
                                       StreamFormat::kOf,    marker.text()};
    const auto read = [](const StreamId &at, std::span<const QByteArray> elements) {
        std::vector<StreamField> fields;
        for (const QByteArray &element : elements) {
            fields.push_back({element, true});
        }
        return StreamEntry::read(at, fields);
    };
    fuzzCheck(read(marker, start).kind == StreamEntry::Kind::Start, "a run's marker is not read");
    const StreamEntry chunkRead = read(chunk, data);
    fuzzCheck(chunkRead.kind == StreamEntry::Kind::Data && chunkRead.data == dataBytes,
              "a chunk is not read as its bytes");
    if (id.seq <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        const StreamEntry gapRead = read(chunk, gap);
        fuzzCheck(gapRead.kind == StreamEntry::Kind::Gap &&
                      gapRead.gapBytes == static_cast<std::int64_t>(id.seq),
                  "a gap is not read as its size");
    }
    const StreamEntry continued = read(marker, continuation);
    fuzzCheck(continued.kind == StreamEntry::Kind::Continuation && continued.after == chunk &&
                  continued.of == marker,
              "a run's continuation is not read as its IDs");
}

} // namespace

int fuzzStreamId(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> lines = bytes.split('\n');
    // The whole input as an ID.
    StreamId id;
    if (StreamId::parse(bytes, id)) {
        // What is read is written in the one form, which reads as the same ID.
        StreamId again;
        fuzzCheck(StreamId::parse(id.text(), again) && again == id,
                  "an ID does not read back as itself");
        fuzzCheck(id.text() == QByteArray::number(id.ms) + '-' + QByteArray::number(id.seq),
                  "an ID is not written as MS-SEQ");
    }
    // The first line as an entry's ID, the others as its fields.
    if (!StreamId::parse(lines.first(), id)) {
        return 0;
    }
    StreamId second;
    if (lines.size() > 1 && StreamId::parse(lines[1], second)) {
        // IDs are ordered as the stream orders its entries: by time, then by sequence.
        const bool before = id.ms < second.ms || (id.ms == second.ms && id.seq < second.seq);
        fuzzCheck((id < second) == before, "two IDs are out of the stream's order");
    }
    std::vector<StreamField> fields = fieldsOf(lines.mid(1));
    const StreamEntry entry = StreamEntry::read(id, fields);
    switch (entry.kind) {
    case StreamEntry::Kind::Start:
    case StreamEntry::Kind::Continuation:
        fuzzCheck(id.seq == 0, "an entry after a run's first is read as its marker");
        break;
    case StreamEntry::Kind::Data:
        fuzzCheck(id.seq > 0 && entry.data.size() <= StreamFormat::kLargestChunkBytes &&
                      entry.data.data() == fields[1].bytes.data() && fields[0].bytes == "d",
                  "a chunk is read from another field or past its bounds");
        break;
    case StreamEntry::Kind::Gap:
        fuzzCheck(id.seq > 0 && entry.gapBytes >= 0, "a gap of no size is read");
        break;
    case StreamEntry::Kind::Foreign:
        break;
    }
    // A field is found by its name, wherever it stands: the fields' pairs in reverse order are
    // the same entry, when no name is written twice.
    if (fields.size() % 2 == 0) {
        std::vector<StreamField> reversed;
        for (std::size_t i = fields.size(); i >= 2; i -= 2) {
            reversed.push_back(fields[i - 2]);
            reversed.push_back(fields[i - 1]);
        }
        bool namesDiffer = true;
        for (std::size_t i = 0; i < fields.size(); i += 2) {
            for (std::size_t j = i + 2; j < fields.size(); j += 2) {
                namesDiffer = namesDiffer && fields[i].bytes != fields[j].bytes;
            }
        }
        fuzzCheck(!namesDiffer || sameEntry(entry, StreamEntry::read(id, reversed)),
                  "an entry is read otherwise with its fields in another order");
    }
    checkWrittenEntries(id, bytes);
    return 0;
}
