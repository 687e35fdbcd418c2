#pragma once

#include "net/UniqueFd.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

// Writes one recording (RecordingFormat.h): the header, then a record per chunk, then the end
// record. Records gather in a buffer that goes to the file when it is full and at each
// flush(); sync() makes what was written durable. A failed write leaves the file as it stands:
// whole records, or one torn after them, as after a crash. Not thread-safe: one thread writes.
class RecordingFileWriter
{
public:
    // Creates path (it must not exist; readable by the owner and the group) and writes the
    // header. False, with the reason, when it cannot.
    bool create(const QString &path, const QDateTime &start, const QString &source,
                const QString &relayVersion, QString &error);
    // A chunk that arrived micros after the run's start.
    bool appendChunk(std::int64_t micros, const char *data, std::size_t size, QString &error);
    // The end record, written and synced, and the file closed.
    bool finish(std::int64_t micros, QString &error);
    // Writes what the buffer holds.
    bool flush(QString &error);
    // Flushes, then makes the file's data durable (fdatasync).
    bool sync(QString &error);

    bool isOpen() const { return m_fd.isOpen(); }
    // Bytes given to the file or its buffer so far, the header's too.
    std::int64_t size() const { return m_size; }
    // Chunk bytes recorded so far.
    std::int64_t payloadBytes() const { return m_payloadBytes; }

private:
    void appendRecord(std::uint8_t type, std::int64_t micros, const char *data, std::size_t size);
    bool fail(const char *what, int code, QString &error);

    UniqueFd m_fd;
    QString m_path;
    QByteArray m_buffer;
    std::int64_t m_size = 0;
    std::int64_t m_payloadBytes = 0;
};
