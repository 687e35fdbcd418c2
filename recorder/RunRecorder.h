#pragma once

#include "engine/EngineClock.h"
#include "journal/JournalCursor.h"
#include "recorder/RecordingFigures.h"
#include "recorder/RecordingSettings.h"
#include "recorder/RecordingWriter.h"

#include <QObject>
#include <QString>

#include <memory>

class RelayEngine;

// Records every run of the engine's source to a file of its own (RecordingFormat.h): one more
// reader of the journal, which takes each burst of chunks as it comes, stamps it with the time
// since the run began and hands a copy to the RecordingWriter's thread. A run begins with the
// first chunk of a new source (or of a stream's new run) and ends normally when the source
// closes, the server stops or the recorder goes. A recording that fails (the disk is full, the
// file too large, the disk too slow) stops for the rest of its run, with a warning; the relay
// goes on. Engine thread only.
class RunRecorder : public QObject
{
    Q_OBJECT

public:
    // engine: whose journal is recorded; it outlives the recorder. settings.folder is not empty.
    RunRecorder(RelayEngine &engine, const RecordingSettings &settings, QObject *parent = nullptr);
    // Ends the run under way normally, then waits for its file to be written.
    ~RunRecorder() override;

    // Records from where the journal stands for a new reader.
    void start();
    RecordingFigures figures() const;
    const RecordingSettings &settings() const { return m_settings; }

signals:
    // A line for the log: each file begun and ended, and a recording that stopped.
    void reported(QtMsgType type, const QString &text);

private:
    // Takes the chunks that wait in the journal.
    void pump();
    // The run under way ended normally.
    void endRun();
    void onReport(const RecordingWriter::Report &report);
    std::int64_t microsSinceRunStart() const;

    RelayEngine &m_engine;
    const RecordingSettings m_settings;
    std::unique_ptr<RecordingWriter> m_writer;
    JournalCursor m_read;           // after the last chunk taken
    std::int64_t m_clearsRead = -1; // the journal's clear count of the run being recorded
    bool m_inRun = false;           // a run's file has been begun and not ended
    bool m_runStopped = false;      // the run's chunks are no longer handed on
    std::uint64_t m_run = 0;        // the runs begun, as the writer counts them
    EngineClock::Clock::time_point m_runStart{};
    RecordingFigures m_figures;
};
