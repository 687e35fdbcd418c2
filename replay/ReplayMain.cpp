// tresqual-replay: sends a recording of the relay's source to a relay, as the scoring system
// would, or tells what a recording holds.

#include "recording/RecordingReader.h"
#include "replay/RecordingReports.h"
#include "replay/ReplayCommandLine.h"
#include "replay/ReplayConnection.h"
#include "replay/ReplayMessages.h"
#include "replay/TimedReplay.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tresqual-replay"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRESQUAL_VERSION));
    // Standard output closed by a reader that has had enough (--raw | head) is a write error
    // to report; sockets send with MSG_NOSIGNAL anyway.
    std::signal(SIGPIPE, SIG_IGN);
    const ReplayCommandLine commandLine = ReplayCommandLine::parse(QCoreApplication::arguments());
    if (!commandLine.run) {
        return commandLine.exitStatus;
    }
    QString error;
    std::optional<RecordingReader> reader = RecordingReader::open(commandLine.file, error);
    if (!reader) {
        ReplayMessages::reportProblem(commandLine.file, error);
        return 1;
    }
    switch (commandLine.task) {
    case ReplayCommandLine::Task::Info:
        return RecordingReports::printInfo(*reader, commandLine.file, commandLine.skipDamaged,
                                           commandLine.maxGapMicros);
    case ReplayCommandLine::Task::Verify:
        return RecordingReports::verify(*reader, commandLine.file, commandLine.skipDamaged);
    case ReplayCommandLine::Task::Raw:
        return RecordingReports::writeRaw(*reader, commandLine.file, commandLine.skipDamaged);
    case ReplayCommandLine::Task::Replay:
        break;
    }
    const TimedReplay replay{.speed = commandLine.speed,
                             .fromMicros = commandLine.fromMicros,
                             .loop = commandLine.loop,
                             .skipDamaged = commandLine.skipDamaged,
                             .maxGapMicros = commandLine.maxGapMicros};
    if (!replay.checkGaps(*reader, commandLine.file)) {
        return 1;
    }
    std::optional<ReplayConnection> connection =
        ReplayConnection::connectTo(commandLine.host, commandLine.port, error);
    if (!connection) {
        ReplayMessages::printLine(stderr, QStringLiteral("tresqual-replay: ") + error);
        return 1;
    }
    return replay.run(*reader, *connection, commandLine.file);
}
