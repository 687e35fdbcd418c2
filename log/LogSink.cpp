#include "log/LogSink.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The installed sink, for the message handler.
std::atomic<LogSink *> s_sink = nullptr;
QtMessageHandler s_previousHandler = nullptr;

LogSink::Priority priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LogSink::Priority::Debug;
    case QtInfoMsg:
        return LogSink::Priority::Information;
    case QtWarningMsg:
        return LogSink::Priority::Warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    return LogSink::Priority::Error;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogSink *sink = s_sink.load();
    if (!sink) {
        return;
    }
    QString line;
    // The program's own events stand alone; anything else says what it is and whence.
    const bool event = context.category && qstrcmp(context.category, "tresqual.events") == 0;
    if (!event) {
        switch (type) {
        case QtDebugMsg:
            line += QStringLiteral("debug: ");
            break;
        case QtInfoMsg:
            break;
        case QtWarningMsg:
            line += QStringLiteral("warning: ");
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            line += QStringLiteral("error: ");
            break;
        }
        if (context.category && qstrcmp(context.category, "default") != 0) {
            line += QString::fromLatin1(context.category) + QStringLiteral(": ");
        }
    }
    // One event, one line.
    line += QString(message).replace(u'\n', u' ').remove(u'\r');
    sink->writeMessage(priorityOf(type), line);
    if (type == QtFatalMsg) {
        // Qt ends the process after this; what cannot be written in time is dropped.
        sink->flush();
    }
}

} // namespace

LogSink::LogSink()
    : m_journal(standardErrorIsJournal())
    , m_thread(&LogSink::run, this)
{}

LogSink::LogSink(const QString &path, std::int64_t rotateBytes, int filesKept)
    : m_path(path)
    , m_rotateBytes(rotateBytes)
    , m_filesKept(filesKept)
{
    openFile();
    m_thread = std::thread(&LogSink::run, this);
}

LogSink::~LogSink()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_exitDeadline = std::chrono::steady_clock::now() + m_exitWait;
    }
    m_wake.notify_one();
    // The writer gives up by the deadline: it waits for room in slices, never in one write.
    m_thread.join();
}

void LogSink::write(const QString &line)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_queue.size() >= kQueueLimit) {
            ++m_dropped;
            return;
        }
        if (m_dropped > 0) {
            m_queue.push_back(
                lineFor(Priority::Warning,
                        QStringLiteral("(%1 lines of the log dropped)").arg(m_dropped))
                    .toUtf8() +
                '\n');
            ++m_queuedCount;
            m_dropped = 0;
        }
        m_queue.push_back(line.toUtf8() + '\n');
        ++m_queuedCount;
    }
    m_wake.notify_one();
}

void LogSink::writeMessage(Priority priority, const QString &message)
{
    write(lineFor(priority, message));
}

QString LogSink::lineFor(Priority priority, const QString &message) const
{
    if (m_journal) {
        return u'<' + QString::number(static_cast<int>(priority)) + u'>' + message;
    }
    return timeStamp(QDateTime::currentDateTime()) + u' ' + message;
}

bool LogSink::flush()
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_queuedCount;
    return m_idle.wait_for(lock, m_exitWait, [&] { return m_writtenCount >= target; });
}

void LogSink::setTimes(const RelayTimes &times)
{
    const std::lock_guard lock(m_mutex);
    m_exitWait = times.logExitWait;
}

void LogSink::install(LogSink *sink)
{
    LogSink *before = s_sink.exchange(sink);
    if (sink && !before) {
        s_previousHandler = qInstallMessageHandler(handleMessage);
    } else if (!sink && before) {
        qInstallMessageHandler(s_previousHandler);
        // Bounded: a log that cannot be written holds up nobody for long.
        before->flush();
    }
}

QString LogSink::timeStamp(const QDateTime &time)
{
    // Local time, and its offset so that the line means the same moment anywhere.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

bool LogSink::standardErrorIsJournal()
{
    const QList<QByteArray> parts = qgetenv("JOURNAL_STREAM").split(':');
    if (parts.size() != 2) {
        return false;
    }
    bool deviceRead = false;
    bool inodeRead = false;
    const qulonglong device = parts[0].toULongLong(&deviceRead);
    const qulonglong inode = parts[1].toULongLong(&inodeRead);
    struct stat status
    {
    };
    if (!deviceRead || !inodeRead || ::fstat(STDERR_FILENO, &status) != 0) {
        return false; // no standard error at all: nothing is the journal
    }
    return status.st_dev == device && status.st_ino == inode;
}

void LogSink::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) {
            return; // stopping, with everything written
        }
        const QByteArray bytes = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        const bool written = writeOut(bytes);
        lock.lock();
        ++m_writtenCount;
        if (!written) {
            dropQueued(lock);
            return;
        }
        if (m_queue.empty()) {
            m_idle.notify_all();
        }
    }
}

bool LogSink::isPastExitWait()
{
    const std::lock_guard lock(m_mutex);
    return m_stop && std::chrono::steady_clock::now() >= m_exitDeadline;
}

void LogSink::dropQueued(std::unique_lock<std::mutex> &lock)
{
    // The line given up on counts too.
    const auto dropped = static_cast<std::int64_t>(m_queue.size()) + m_dropped + 1;
    m_writtenCount += m_queue.size();
    m_queue.clear();
    m_dropped = 0;
    m_idle.notify_all();
    const QByteArray note =
        lineFor(Priority::Warning,
                QStringLiteral("(%1 lines of the log dropped at the end: it could not be written "
                               "in time)")
                    .arg(dropped))
            .toUtf8() +
        '\n';
    lock.unlock();
    const int fd = m_path.isEmpty() ? STDERR_FILENO : m_file.get();
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, 0) == 1 && note.size() <= PIPE_BUF) {
        // Said only if there is room now; its result changes nothing, the program is ending.
        [[maybe_unused]] const ssize_t count =
            ::write(fd, note.constData(), static_cast<std::size_t>(note.size()));
    }
    lock.lock();
}

bool LogSink::writeOut(const QByteArray &bytes)
{
    int fd = STDERR_FILENO;
    if (!m_path.isEmpty()) {
        if (m_fileSize > 0 && m_fileSize + bytes.size() > m_rotateBytes) {
            rotate();
        }
        if (!m_file.isOpen()) {
            return true; // no file to write to: the line is lost, the program goes on
        }
        fd = m_file.get();
    }
    // How long one wait for room lasts before the writer looks whether it should give up.
    constexpr int kRoomWaitMs = 100;
    qsizetype done = 0;
    while (done < bytes.size()) {
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, kRoomWaitMs);
        if (ready < 0 && errno != EINTR) {
            return true; // the descriptor cannot be waited on: the line is lost
        }
        if (ready <= 0) {
            if (isPastExitWait()) {
                return false;
            }
            continue;
        }
        // At most PIPE_BUF at once: a pipe that has room takes that much without blocking.
        const auto length =
            std::min<std::size_t>(static_cast<std::size_t>(bytes.size() - done), PIPE_BUF);
        const ssize_t count = ::write(fd, bytes.constData() + done, length);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            return true; // a full disk or a closed pipe: the rest of the line is lost
        }
        done += count;
    }
    m_fileSize += done;
    return true;
}

void LogSink::openFile()
{
    // A folder that cannot be made shows as a file that cannot be opened.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_file.reset(::open(QFile::encodeName(m_path).constData(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    m_fileSize = 0;
    if (m_file.isOpen()) {
        const off_t size = ::lseek(m_file.get(), 0, SEEK_END);
        m_fileSize = size > 0 ? size : 0;
    }
}

void LogSink::rotate()
{
    m_file.reset();
    const auto numbered = [this](int k) {
        return QFile::encodeName(k == 0 ? m_path : m_path + u'.' + QString::number(k));
    };
    // The oldest goes; each other moves one place on. A missing file is no failure.
    ::unlink(numbered(m_filesKept - 1).constData());
    for (int k = m_filesKept - 2; k >= 0; --k) {
        ::rename(numbered(k).constData(), numbered(k + 1).constData());
    }
    openFile();
}
