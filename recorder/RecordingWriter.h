#pragma once

#include "recorder/RecordingFolder.h"
#include "recorder/RecordingSettings.h"
#include "recording/RecordingFileWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Writes the recordings on a thread of its own, so that a slow or full disk never holds up the
// scoreboards: the engine's thread hands it each run's chunks, copied, and it writes them,
// making them durable at least once a second. What waits to be written is bounded: past the
// bound the run's chunks are refused, and the run's recording stops. A write that fails stops
// that run's recording too; the next run gets a file of its own. A file removed while it is
// written (seen at the once-a-second sync) is followed by a new one for the rest of the run.
// The folder is opened once and used through its descriptor alone; once it is moved or
// replaced, no run is recorded. Old files go as the retention settings say, each time a file
// begins. Made, fed and destroyed on one thread (the engine's); reports come from the writer's
// thread.
class RecordingWriter
{
public:
    // What the writer's thread tells: a file begun (bytes 0), ended normally, stopped by a
    // failure (error says why), or a new file that the run goes on in after its file was
    // removed (error says what became of the old one).
    struct Report
    {
        enum class Kind { Began, Ended, Failed, Continued } kind;
        std::uint64_t run = 0; // which run, counting beginRun() calls from 1
        QString file;
        std::int64_t bytes = 0; // the file's size
        QString error;
    };
    using Reporter = std::function<void(const Report &)>;

    // settings: the folder (made if missing) and retention; report: called on the writer's
    // thread.
    RecordingWriter(const RecordingSettings &settings, Reporter report);
    // Writes what waits, closes the file of a run under way (as ended) and ends the thread.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // A run from source begins at start: its file is made. mostWaitingBytes: what of it may
    // wait to be written.
    void beginRun(const QDateTime &start, const QString &source, std::int64_t mostWaitingBytes);
    // Chunks of the current run that arrived micros after its start, laid end to end in bytes;
    // sizes gives each one's length. False when they would pass the bound: nothing of them is
    // taken, and the run's recording is over (the file is closed as it stands).
    bool addChunks(std::int64_t micros, QByteArray bytes, std::vector<std::uint32_t> sizes);
    // The current run ended normally at micros: its end record is written.
    void endRun(std::int64_t micros);

    // Bytes written to the current file, and to every file, so far. Any thread.
    std::int64_t fileBytes() const { return m_fileBytes.load(std::memory_order_relaxed); }
    std::int64_t totalBytes() const { return m_totalBytes.load(std::memory_order_relaxed); }

private:
    // The file name of a run from source that began at start: its time in UTC, then the
    // source with anything but letters, digits, '.' and '-' made '_'; then "-copy" for a
    // copy from 2 on.
    static QString fileNameFor(const QDateTime &start, const QString &source, int copy = 1);

    struct Item
    {
        enum class Kind { Begin, Chunks, End, Abandon } kind;
        std::int64_t micros = 0;
        QByteArray bytes;
        std::vector<std::uint32_t> sizes;
        QDateTime start; // Begin
        QString text;    // Begin: the source; Abandon: why
    };

    void push(Item item);
    void run();
    void handle(Item &item);
    // The run's file is given up after error, as it stands.
    void failRun(const QString &error);
    // Syncs the open file if a second has passed since it was last synced, and looks whether
    // it is still there.
    void syncIfDue();
    // Makes the run's file, named for when it begins; false when the run's recording stopped.
    // A name that is taken (the same run recorded here before: a relay that stopped being the
    // active one follows it again from its start) gets a copy's number, and taken tells the
    // name that was taken.
    bool createFile(const QDateTime &at, QString *taken = nullptr);
    // The run's file was removed: the rest of the run goes to a new one.
    void continueInNewFile();

    const RecordingSettings m_settings;
    const Reporter m_report;
    std::int64_t m_mostWaitingBytes = 0; // the current run's bound; the feeding thread's

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_items;        // guarded by m_mutex
    std::int64_t m_waitingBytes = 0; // guarded by m_mutex: chunk bytes in m_items
    bool m_stopping = false;         // guarded by m_mutex

    // The writer's thread only:
    RecordingFolder m_folder;
    RecordingFileWriter m_file;
    std::uint64_t m_run = 0; // the run that m_file is of
    QDateTime m_runStart;    // the run's start and source, as its files' headers hold them
    QString m_source;
    std::int64_t m_lastMicros = 0; // the time of the run's latest chunks
    QString m_name;                // m_file's name in the folder
    QString m_fileName;            // and its full path
    bool m_dirty = false;          // written since the last sync
    std::chrono::steady_clock::time_point m_lastSync;

    std::atomic<std::int64_t> m_fileBytes{0};
    std::atomic<std::int64_t> m_totalBytes{0};
    std::thread m_thread; // last: starts once the rest is made
};
