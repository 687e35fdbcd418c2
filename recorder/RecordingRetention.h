#pragma once

#include "recorder/RecordingSettings.h"

#include <QString>

// Keeps the recordings' folder within its settings: files older than keepDays go, then the
// oldest until the rest fit in limitMiB. Only the relay's own recordings (regular files named
// *.tqrec, never links) are ever removed, and never the one being begun.
namespace RecordingRetention {

inline constexpr char kSuffix[] = ".tqrec";

// Applies settings to its folder, sparing keep (a full path).
void prune(const RecordingSettings &settings, const QString &keep);

} // namespace RecordingRetention
