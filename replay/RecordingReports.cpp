#include "replay/RecordingReports.h"

#include "replay/RecordWalk.h"
#include "replay/ReplayMessages.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

using ReplayMessages::printLine;

// Standard output is written in pieces of about this size, not a system call a chunk.
constexpr std::size_t kOutputPieceBytes = 64 * 1024;

// Microseconds as seconds with all six decimals, so that nothing is rounded away.
QString secondsText(std::int64_t micros)
{
    return QStringLiteral("%1.%2 s")
        .arg(micros / 1000000)
        .arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

// A time in microseconds since 1970 as ISO 8601 in UTC, with the microseconds.
QString utcText(std::int64_t micros)
{
    // Rounded down, so that a time before 1970 keeps a fraction of 0 to 999999.
    std::int64_t seconds = micros / 1000000;
    std::int64_t fraction = micros % 1000000;
    if (fraction < 0) {
        seconds -= 1;
        fraction += 1000000;
    }
    const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    if (!when.isValid()) {
        return QStringLiteral("%1 µs after 1970-01-01 UTC").arg(micros);
    }
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral(".%1Z").arg(fraction, 6, 10, QLatin1Char('0'));
}

// The recording's texts come from outside: their control and format characters (escape
// sequences, direction overrides) are shown as codes instead of acting on the terminal.
QString printable(const QString &text)
{
    QString shown;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

// Writes all of bytes to standard output, waiting while a pipe is full. An empty text, or why
// it could not.
QString writeOut(const char *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            // Standard output left non-blocking by whoever gave it: wait instead of spinning.
            pollfd writable{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&writable, 1, -1);
            continue;
        }
        if (written < 0) {
            return QStringLiteral("cannot write to standard output: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return QString();
}

} // namespace

namespace RecordingReports {

int printInfo(RecordingReader &reader, const QString &file, bool skipDamaged,
              std::int64_t maxGapMicros)
{
    LongestGap anyGap; // between any two records, the end record's too
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
    std::int64_t lastTime = 0;
    std::int64_t longestGap = 0;
    const RecordWalk walk = RecordWalk::walk(
        reader, file, skipDamaged, true, [&](std::int64_t timeMicros, QByteArrayView payload) {
            if (chunks > 0) {
                longestGap = std::max(longestGap, timeMicros - lastTime);
            }
            lastTime = timeMicros;
            anyGap.see(timeMicros);
            ++chunks;
            bytes += static_cast<std::uint64_t>(payload.size());
            return true;
        });
    if (!walk.completed) {
        return 1;
    }
    const RecordingReader::Header &header = reader.header();
    printLine(stdout, QStringLiteral("source: ") + printable(header.source));
    printLine(stdout, QStringLiteral("relay version: ") + printable(header.relayVersion));
    printLine(stdout, QStringLiteral("start: ") + utcText(header.startMicros));
    printLine(stdout, QStringLiteral("duration: ") +
                          secondsText(walk.endSeen ? walk.endTimeMicros : lastTime));
    printLine(stdout, QStringLiteral("bytes: %1").arg(bytes));
    printLine(stdout, QStringLiteral("chunks: %1").arg(chunks));
    printLine(stdout, QStringLiteral("longest gap: ") + secondsText(longestGap));
    if (walk.endSeen) {
        printLine(stdout, QStringLiteral("ended normally: yes"));
    } else if (walk.tornAt) {
        printLine(stdout, QStringLiteral("ended normally: no, ") + walk.tornTailNote());
    } else {
        printLine(stdout, QStringLiteral("ended normally: no, no end record; the whole records "
                                         "end at offset %1")
                              .arg(reader.fileSize()));
    }
    if (walk.damagedRecords > 0) {
        printLine(stdout, QStringLiteral("damaged records: %1, left out").arg(walk.damagedRecords));
    }
    if (walk.endSeen) {
        anyGap.see(std::max(walk.endTimeMicros, anyGap.lastMicros.value_or(0)));
    }
    if (anyGap.micros > maxGapMicros) {
        printLine(stdout, QStringLiteral("gap beyond --max-gap: ") + anyGap.beyond(maxGapMicros) +
                              QStringLiteral("; --to refuses this recording"));
    }
    return 0;
}

int verify(RecordingReader &reader, const QString &file, bool skipDamaged)
{
    std::uint64_t chunkBytes = 0;
    const RecordWalk walk =
        RecordWalk::walk(reader, file, skipDamaged, true, [&](std::int64_t, QByteArrayView bytes) {
            chunkBytes += static_cast<std::uint64_t>(bytes.size());
            return true;
        });
    int damaged = walk.damagedRecords;
    // Every record sound, yet bytes missing: a whole record went astray.
    if (walk.completed && walk.endSeen && damaged == 0 && walk.endChunkBytes != chunkBytes) {
        ReplayMessages::reportProblem(
            file, QStringLiteral("the end record at offset %1 counts %2 chunk bytes, but the "
                                 "chunk records hold %3")
                      .arg(walk.endOffset)
                      .arg(walk.endChunkBytes)
                      .arg(chunkBytes));
        ++damaged;
    }
    if (!walk.completed || damaged > 0) {
        if (skipDamaged && walk.completed) {
            ReplayMessages::reportProblem(file, QStringLiteral("%1 damaged records").arg(damaged));
        }
        return 1;
    }
    printLine(stdout, QStringLiteral("OK"));
    if (walk.tornAt) {
        printLine(stdout, QStringLiteral("note: ") + walk.tornTailNote());
    } else if (!walk.endSeen) {
        printLine(stdout, QStringLiteral("note: no end record, the run did not end normally; "
                                         "the whole records end at offset %1")
                              .arg(reader.fileSize()));
    }
    return 0;
}

int writeRaw(RecordingReader &reader, const QString &file, bool skipDamaged)
{
    std::string pending;
    QString writeError;
    const auto flush = [&] {
        writeError = writeOut(pending.data(), pending.size());
        pending.clear();
        return writeError.isEmpty();
    };
    const RecordWalk walk =
        RecordWalk::walk(reader, file, skipDamaged, true, [&](std::int64_t, QByteArrayView bytes) {
            pending.append(bytes.data(), static_cast<std::size_t>(bytes.size()));
            return pending.size() < kOutputPieceBytes || flush();
        });
    // What came before a damaged record is written even when the walk stops there.
    if (writeError.isEmpty()) {
        flush();
    }
    if (!writeError.isEmpty()) {
        ReplayMessages::reportProblem(file, writeError);
        return 1;
    }
    if (!walk.completed) {
        return 1;
    }
    if (walk.tornAt) {
        ReplayMessages::reportProblem(file, QStringLiteral("note: ") + walk.tornTailNote());
    }
    return 0;
}

} // namespace RecordingReports
