/*
 * Starts the replay executable with the given arguments, waits for it within a time limit and
 * hands back its exit code and both output streams, recording a test failure itself when the child
 * hangs or crashes.
 */
#pragma once

// tresqual-replay run as a child process, to the end.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

struct ReplayRun
{
    // Stays -1 after a timeout, so a caller's comparison with 0 or 1 fails as well.
    int exitCode = -1;
    QByteArray output;
    QByteArray error;
};

inline ReplayRun runReplay(const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.start(QStringLiteral(TRESQUAL_REPLAY_EXECUTABLE), arguments);
    ReplayRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "tresqual-replay did not end: " << arguments.join(u' ').toStdString();
        return run;
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.error = process.readAllStandardError();
    return run;
}
