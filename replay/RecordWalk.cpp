/*
 * Drives one pass over a recording: a loop pulls steps from the reader, hands the chunks to the
 * callback and gathers the rest in the result. Only a torn tail or the end of the file sets
 * completed, so a caller has to check it before relying on its totals. The text helpers word what
 * such a pass found.
 */
#include "replay/RecordWalk.h"

#include "replay/ReplayMessages.h"

namespace {

// Microseconds as seconds with all six decimals.
QString seconds(std::int64_t micros)
{
    // The zero padding keeps the fraction's place value: 2000042 gives 2.000042 s, not 2.42 s.
    return QStringLiteral("%1.%2 s")
        .arg(micros / 1000000)
        .arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace

QString LongestGap::beyond(std::int64_t most) const
{
    return QStringLiteral("a gap of %1 before the record at %2 into the run, longer than "
                          "--max-gap (%3): the recording's times are not to be trusted")
        .arg(seconds(micros), seconds(afterMicros), seconds(most));
}

QString RecordWalk::tornTailNote() const
{
    return QStringLiteral("the last record is torn (the recording was cut short): the whole "
                          "records end at offset %1")
        .arg(tornAt.value_or(0));
}

RecordWalk RecordWalk::walk(RecordingReader &reader, const QString &file, bool skipDamaged,
                            bool report, const ChunkHandler &onChunk)
{
    using Kind = RecordingReader::StepKind;
    RecordWalk result;
    reader.restart();
    for (;;) {
        const RecordingReader::Step step = reader.next();
        switch (step.kind) {
        case Kind::Chunk:
            if (!onChunk(step.timeMicros, step.payload)) {
                return result;
            }
            break;
        case Kind::End:
            // The walk goes on after the end record: completed waits for the step that tells the
            // file's end.
            result.endSeen = true;
            result.endOffset = step.offset;
            result.endTimeMicros = step.timeMicros;
            result.endChunkBytes = step.endChunkBytes;
            break;
        case Kind::Damaged:
            ++result.damagedRecords;
            if (report) {
                ReplayMessages::reportProblem(file, skipDamaged ? step.problem +
                                                                      QStringLiteral(" (left out)")
                                                                : step.problem);
            }
            // Without skipDamaged the first damaged record ends the walk, with completed still
            // false.
            if (!skipDamaged) {
                return result;
            }
            reader.skipDamaged();
            break;
        case Kind::TornTail:
            result.tornAt = step.offset;
            result.completed = true;
            return result;
        case Kind::FileEnd:
            result.completed = true;
            return result;
        case Kind::Failed:
            // Told whatever report says, since reading can fail on a later pass too.
            ReplayMessages::reportProblem(file, step.problem);
            return result;
        }
    }
}
