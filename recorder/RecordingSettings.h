#pragma once

#include <QString>

#include <cstdint>

// Where runs are recorded and how long their files are kept.
struct RecordingSettings
{
    QString folder;            // empty: nothing is recorded
    int keepDays = 0;          // files older than this many days go; 0 keeps them
    std::int64_t limitMiB = 0; // the files' total at most, the oldest going first; 0: no limit

    bool operator==(const RecordingSettings &) const = default;
};
