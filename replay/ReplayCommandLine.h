#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// What tresqual-replay's command line asks for: one task on one recording. --help and --version
// print to standard output and end the program with 0; a command line in error prints one line
// to standard error and ends it with kUsageError.
struct ReplayCommandLine
{
    enum class Task { Replay, Info, Verify, Raw };

    static constexpr int kUsageError = 2; // as the other programs say a command line is wrong

    bool run = false;   // go on; otherwise end now with exitStatus
    int exitStatus = 0; // 0 after --help or --version, kUsageError for a command line in error
    Task task = Task::Replay;
    QString file;                // the recording
    QString host;                // Replay: where to send, a name or an address
    std::uint16_t port = 0;      // Replay: 1 to 65535
    double speed = 1.0;          // Replay: 2 twice as fast; 0 as fast as the connection takes them
    std::int64_t fromMicros = 0; // Replay: the first chunk sent is the first at or after this
    bool loop = false;           // Replay: starts over at the end
    // Replay, Info: the longest gap between records that a replay takes; 24 h unless told.
    std::int64_t maxGapMicros = 24LL * 3600 * 1000000;
    bool skipDamaged = false; // every task: goes on after a damaged record, leaving it out

    // Parses arguments (the program's name first).
    static ReplayCommandLine parse(const QStringList &arguments);
};
