#pragma once

#include "recorder/RecordingFolder.h"
#include "recorder/RecordingSettings.h"

#include <QString>

// Keeps the recordings' folder within its settings: files older than keepDays go, then the
// oldest until the rest fit in limitMiB. Only what a relay wrote is ever looked at or removed:
// a regular file named *.tqrec, owned by this program's user, that begins as a recording does;
// never a link, a pipe or another's file, never a file that a relay holds open to write (each
// writer holds a flock on its file, which pruning tries without waiting), and never the one
// being begun.
namespace RecordingRetention {

inline constexpr char kSuffix[] = ".tqrec";

// Applies settings to the open folder, sparing keep (a name in it).
void prune(const RecordingFolder &folder, const RecordingSettings &settings, const QString &keep);

} // namespace RecordingRetention
