#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// What the recording of runs is doing, for the status page and the metrics.
struct RecordingFigures
{
    enum class State {
        Waiting,   // no run is under way
        Recording, // the current run is being written
        Stopped,   // the current run's recording failed; the next run is tried again
    };
    // The state's name as the status shows it: waiting, recording, stopped.
    static QString stateName(State state)
    {
        switch (state) {
        case State::Waiting:
            return QStringLiteral("waiting");
        case State::Recording:
            return QStringLiteral("recording");
        case State::Stopped:
            return QStringLiteral("stopped");
        }
        return {};
    }

    State state = State::Waiting;
    QString file;                // the current or last file; empty before the first
    QDateTime since;             // when the state began (UTC)
    std::int64_t fileBytes = 0;  // written to that file so far
    std::int64_t bytesTotal = 0; // written to every file since the relay started
    QString lastError;           // why a recording last stopped or changed files, on one line
};
