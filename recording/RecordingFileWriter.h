#pragma once

#include "net/UniqueFd.h"
#include "recording/RecordingFormat.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <sys/uio.h>

// Writes one recording (RecordingFormat.h): the header, then a record per chunk, then the end
// record. The chunks' records go to the file as they come, gathered from the chunks where they
// lie, never copied; sync() makes what was written durable. A failed write leaves the file as
// it stands: whole records, or one torn after them, as after a crash. While it is open the
// file holds an exclusive flock, which tells every relay's retention that it is being written.
// Not thread-safe: one thread writes.
class RecordingFileWriter
{
public:
    // Creates path (it must not exist; readable by the owner and the group) and writes the
    // header. False, with the reason, when it cannot; a file whose header could not be written
    // is removed again, as is one that a failed write leaves without a whole chunk.
    bool create(const QString &path, const QDateTime &start, const QString &source,
                const QString &relayVersion, QString &error);
    // The same, for name in the folder open as folder (a descriptor that stays open while the
    // file is, or AT_FDCWD); path is how the texts name the file.
    bool createAt(int folder, const QString &name, const QString &path, const QDateTime &start,
                  const QString &source, const QString &relayVersion, QString &error);
    // Chunks that all arrived micros after the run's start, laid end to end at data, each of
    // the length that sizes gives.
    bool appendChunks(std::int64_t micros, const char *data, std::span<const std::uint32_t> sizes,
                      QString &error);
    // The end record, written and synced, and the file closed.
    bool finish(std::int64_t micros, QString &error);
    // Writes what the buffer holds: the header, or the end record.
    bool flush(QString &error);
    // Flushes, then makes the file's data durable (fdatasync).
    bool sync(QString &error);

    // Whether the open file still has a name: false once it was removed from its folder, after
    // which its bytes go where no one can read them.
    bool isLinked() const;

    bool isOpen() const { return m_fd.isOpen(); }
    // errno of the latest failure; 0 for none yet.
    int errorCode() const { return m_errorCode; }
    // Bytes given to the file so far, the header's too.
    std::int64_t size() const { return m_size; }

private:
    using RecordHead = std::array<char, RecordingFormat::kRecordHeadBytes>;

    static RecordHead makeHead(std::uint8_t type, std::int64_t micros, const char *data,
                               std::size_t size);
    // Writes every byte of slices, which it moves on as they go.
    bool writeAll(std::vector<iovec> &slices, QString &error);
    // Closes the file after a failure, which error tells; a file without a whole chunk goes.
    bool fail(const char *what, int code, QString &error);
    // Removes the open file by its name, if that name still leads to it.
    void remove();

    UniqueFd m_fd;
    QString m_path;
    int m_folder = -1;         // where the file was made, not owned
    QString m_name;            // the file's name there
    bool m_holdsChunk = false; // a chunk's records were written whole
    int m_errorCode = 0;       // errno of the latest failure
    QByteArray m_buffer;
    std::int64_t m_size = 0;
    std::int64_t m_payloadBytes = 0; // chunk bytes recorded so far, for the end record
};
