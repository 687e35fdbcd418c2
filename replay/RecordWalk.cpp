/*
 * Drives a RecordingReader through a recording step by step, passing chunks to the caller's
 * handler and gathering what the other records tell into one result. The reader is rewound first,
 * so several walks can share it. Only the end of the file or a torn tail marks the result
 * completed; every other way out leaves it false.
 */
#include "replay/RecordWalk.h"

#include "replay/ReplayMessages.h"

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
        // An end record does not finish the walk: the reader must still reach the file's end or a
        // torn tail.
        case Kind::End:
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
            // The count is already raised, so a walk that stops here has damagedRecords 1 and
            // completed false.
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
            ReplayMessages::reportProblem(file, step.problem);
            return result;
        }
    }
}
