#pragma once

#include "net/UniqueFd.h"
#include "recording/BufferedFile.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Reads a recording (see RecordingFormat.h) one record at a time, each with its byte offset in
// the file, and tells a crash's torn tail from damage. Holds at most one record's payload and
// one window of the file, whatever the file says. Offsets in its texts are decimal.
class RecordingReader
{
public:
    struct Header
    {
        std::int64_t startMicros = 0; // the run's start, since 1970-01-01 UTC
        QString source;
        QString relayVersion;
        std::int64_t bytes = 0; // the header's length: the offset of the first record
    };

    enum class StepKind {
        Chunk,    // a whole record of the source's bytes
        End,      // the record that closes a run that ended normally
        FileEnd,  // nothing more: the file ends after whole records
        TornTail, // the file ends inside a record, or in zeros, and no whole record follows: a
                  // crash
        Damaged,  // a record that is not whole or not sound, with others that may follow
        Failed,   // the file cannot be read further
    };

    struct Step
    {
        StepKind kind = StepKind::FileEnd;
        // The record's offset; for FileEnd the file's size; for TornTail where the whole
        // records end.
        std::int64_t offset = 0;
        std::int64_t timeMicros = 0;     // Chunk, End: since the run's start
        QByteArrayView payload;          // Chunk: its bytes, valid until the next call
        std::uint64_t endChunkBytes = 0; // End: every chunk byte of the run, as its writer counted
        bool endedNormally = false;      // FileEnd: an End record came before it
        QString problem;                 // TornTail, Damaged, Failed: ready to show
    };

    // Opens the file at path and reads its header. A folder, a pipe, a device, an empty file
    // or one that is not a recording is refused with a ready-to-show text in error.
    static std::optional<RecordingReader> open(const QString &path, QString &error);
    // The same, on a file already open for reading (what a memory file holds, for one).
    static std::optional<RecordingReader> open(UniqueFd fd, QString &error);

    const Header &header() const { return m_header; }
    std::int64_t fileSize() const { return m_file.size(); }

    // The next step from where the reader stands. After FileEnd, TornTail or Failed it gives
    // the same again; after Damaged, the same damage until skipDamaged().
    Step next();
    // After Damaged: goes on at the next record that is whole and sound, searching from the
    // damaged record's offset + 1 by the record marker (so a damaged length field is no
    // obstacle), or at the end of the file when none follows.
    void skipDamaged();
    // Back to the first record.
    void restart();

private:
    enum class Soundness { Sound, RunsPastEnd, Unsound };
    struct RecordHead
    {
        std::uint8_t type = 0;
        std::uint32_t length = 0;
        std::int64_t timeMicros = 0;
        std::uint32_t crc = 0;
    };

    RecordingReader(BufferedFile file, Header header);
    bool readHeader(QString &error);
    // What the record at offset is: sound (its payload then in m_payload), whole as far as the
    // file goes but cut short by its end, or unsound with why in problem.
    Soundness examine(std::int64_t offset, RecordHead &head, QString &problem);
    // The offset of the first sound record at or after from; failing that, of the first one
    // that the end of the file cuts short; failing that, the file's size.
    std::int64_t findRecord(std::int64_t from, bool soundOnly);
    // Where the zeros that end the file begin (the file's size when its last byte is not one);
    // read once, from the end.
    std::int64_t zeroTailStart();
    Step damagedAt(std::int64_t offset, const QString &why);
    Step failed();

    BufferedFile m_file;
    Header m_header;
    std::int64_t m_position = 0;       // the offset of the next record
    std::int64_t m_lastTimeMicros = 0; // of the latest record given
    bool m_endSeen = false;
    std::optional<Step> m_stuck;       // the step that repeats: Damaged, FileEnd, TornTail, Failed
    std::vector<char> m_payload;       // the latest record's payload, at most kMostPayloadBytes
    QString m_readError;               // why the file could not be read, once it could not
    std::int64_t m_searchBudget = 0;   // bytes that searches for a record may still read
    std::int64_t m_zeroTailStart = -1; // zeroTailStart(), once known
};
