#pragma once

#include "recording/RecordingReader.h"

#include <QString>

#include <cstdint>

// What tresqual-replay tells of a recording without sending it: --info, --verify and --raw.
// Each returns the program's exit status; file names the recording in what it prints.
namespace RecordingReports {

// The source, the start, the duration, the bytes, the chunks, the longest gap between chunks
// and whether the run ended normally, on standard output; and a gap between records longer
// than maxGapMicros, which a replay refuses.
int printInfo(RecordingReader &reader, const QString &file, bool skipDamaged,
              std::int64_t maxGapMicros);
// Checks every record: 0 and "OK" for a whole file, or one whose only fault is a torn last
// record (with a note of where the whole records end); 1 for any damage.
int verify(RecordingReader &reader, const QString &file, bool skipDamaged);
// The chunks' bare bytes on standard output.
int writeRaw(RecordingReader &reader, const QString &file, bool skipDamaged);

} // namespace RecordingReports
