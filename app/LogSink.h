#pragma once

#include "net/UniqueFd.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

// Where the log's lines go: standard error (the service, whose standard error the system
// journal keeps) or a file that is rotated by size (the window). A thread of its own does the
// writing, so that whoever logs only queues a line and never waits for a disk or a full pipe;
// past kQueueLimit waiting lines, further lines are dropped and their number is written once
// there is room again.
//
// Threads: write() and the message handler may be called from any thread; the rest from the
// thread that owns the sink.
class LogSink
{
public:
    static constexpr std::int64_t kRotateBytes = 10 * 1024 * 1024;
    static constexpr int kFilesKept = 3;
    static constexpr std::size_t kQueueLimit = 10000;

    // Writes to standard error.
    LogSink();
    // Writes to path, creating it and its folders. A line that would take the file past
    // rotateBytes first moves it to path.1 (path.1 to path.2, and so on), so that filesKept
    // files are kept in all, the newest being path.
    explicit LogSink(const QString &path, std::int64_t rotateBytes = kRotateBytes,
                     int filesKept = kFilesKept);
    // Writes what is queued, then ends the thread. Uninstall the sink first.
    ~LogSink();
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    // Queues one line (without its line end). Any thread; never blocks on the writing.
    void write(const QString &line);
    // Waits until every line queued so far is written.
    void flush();

    // Makes sink receive every message of Qt's logging, each on one line after its time stamp;
    // null gives Qt's own handler back.
    static void install(LogSink *sink);
    // The log's time stamp: ISO 8601 local time to the millisecond, with the offset from UTC.
    static QString timeStamp(const QDateTime &time);

private:
    void run();
    void writeOut(const QByteArray &bytes);
    void openFile();
    void rotate();

    QString m_path;                 // the log file; empty for standard error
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
    std::thread m_thread;             // the writer
};
