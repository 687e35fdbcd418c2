#pragma once

#include "engine/RelayTimes.h"
#include "net/UniqueFd.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

// Where the log's lines go: standard error (the service, whose standard error the system
// journal keeps) or a file that is rotated by size (the window). Each line starts with its time
// stamp; when standard error is the system journal, which stamps each line itself, it starts
// with its priority instead ("<3>" error, "<4>" warning, "<6>" information, "<7>" debug, as
// syslog numbers them), so that the journal files it under that priority. A thread of its own does
// the writing, so that whoever logs only queues a line and never waits for a disk or a full pipe;
// past kQueueLimit waiting lines, further lines are dropped and their number is written once
// there is room again. The end of the program waits for the log at most RelayTimes::logExitWait:
// what cannot be written by then (standard error into a pipe that nobody reads) is dropped, with a
// count.
//
// Threads: write() and the message handler may be called from any thread; the rest from the
// thread that owns the sink.
class LogSink
{
public:
    static constexpr std::int64_t kRotateBytes = 10 * 1024 * 1024;
    static constexpr int kFilesKept = 3;
    static constexpr std::size_t kQueueLimit = 10000;

    // A line's priority, numbered as syslog does.
    enum class Priority { Error = 3, Warning = 4, Information = 6, Debug = 7 };

    // Writes to standard error, with priorities if it is the system journal.
    LogSink();
    // Writes to path, creating it and its folders. A line that would take the file past
    // rotateBytes first moves it to path.1 (path.1 to path.2, and so on), so that filesKept
    // files are kept in all, the newest being path.
    explicit LogSink(const QString &path, std::int64_t rotateBytes = kRotateBytes,
                     int filesKept = kFilesKept);
    // Writes what is queued, then ends the thread; what cannot be written within the exit wait
    // is dropped. Uninstall the sink first.
    ~LogSink();
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    // Queues one line (without its line end) as it stands. Any thread; never blocks on the
    // writing.
    void write(const QString &line);
    // Queues message as one line of the given priority: after its time stamp, or after its
    // priority for the system journal. Any thread.
    void writeMessage(Priority priority, const QString &message);
    // Waits until every line queued so far is written, or the exit wait has passed; true when
    // written.
    bool flush();
    // A flush and the end of the sink wait for times.logExitWait from now on (2 s until then).
    void setTimes(const RelayTimes &times);

    // Makes sink receive every message of Qt's logging, each on one line after its time stamp;
    // null gives Qt's own handler back.
    static void install(LogSink *sink);
    // The log's time stamp: ISO 8601 local time to the millisecond, with the offset from UTC.
    static QString timeStamp(const QDateTime &time);
    // Standard error is the system journal's stream: JOURNAL_STREAM ("device:inode", as
    // systemd sets it) names the very file that standard error is. A variable inherited by a
    // program whose standard error was sent elsewhere names another file.
    static bool standardErrorIsJournal();

private:
    // message as its line: after its priority or its time stamp.
    QString lineFor(Priority priority, const QString &message) const;
    void run();
    // Writes bytes, waiting for room a little at a time; false when the sink ends and its wait
    // is over before they could be written.
    bool writeOut(const QByteArray &bytes);
    // The sink ends and has waited for the writer long enough.
    bool isPastExitWait();
    // Drops what is still queued, after line, and says how much, if that can be said at once.
    void dropQueued(std::unique_lock<std::mutex> &lock);
    void openFile();
    void rotate();

    QString m_path;                 // the log file; empty for standard error
    bool m_journal = false;         // standard error is the system journal: priorities, no stamps
    std::int64_t m_rotateBytes = 0; // the file's size limit
    int m_filesKept = 0;            // files kept, the current one included
    UniqueFd m_file;                // the open log file (writer thread)
    std::int64_t m_fileSize = 0;    // its size (writer thread)

    std::mutex m_mutex;               // guards what follows
    std::condition_variable m_wake;   // a line is queued, or the sink ends
    std::condition_variable m_idle;   // the queue has been written out
    std::deque<QByteArray> m_queue;   // lines waiting, each with its line end
    std::int64_t m_dropped = 0;       // lines dropped since the queue was last full
    std::uint64_t m_queuedCount = 0;  // lines ever queued
    std::uint64_t m_writtenCount = 0; // lines ever written (or given up)
    bool m_stop = false;              // the destructor runs
    std::chrono::milliseconds m_exitWait = RelayTimes().logExitWait; // for lines not written
    std::chrono::steady_clock::time_point m_exitDeadline; // once stopping: the writer gives up
    std::thread m_thread;                                 // the writer
};
