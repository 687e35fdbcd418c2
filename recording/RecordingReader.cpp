/*
 * Steps through a recording without trusting what its bytes claim. open() accepts a plain file
 * with a sound header, and next() then checks the record at m_position, hands it out and moves
 * past it. A step that cannot be passed is kept in m_stuck and repeated, until skipDamaged()
 * searches on from damage or restart() begins again. Reads that fail put their reason in
 * m_readError, which callers look at before they believe a helper's result, since helpers return
 * an ordinary value then too. Payloads live in the one buffer m_payload, which each examined
 * record may overwrite.
 */
#include "recording/RecordingReader.h"

#include "recording/Crc32c.h"
#include "recording/RecordingFormat.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace RecordingFormat;

// How much of the file a search for the next record marker looks at in one read.
constexpr std::int64_t kSearchPieceBytes = 64 * 1024;
constexpr std::int64_t kMarkerBytes = static_cast<std::int64_t>(kRecordMarker.size());
// Searches check each record marker they find by reading the record whole. A damaged file has
// few false markers, so that all its searches together read about the file once; a file made
// with a marker every few bytes would have them read a payload for each. What they may read in
// all is bounded to this, plus kSearchBytesPerFileByte for each byte of the file.
constexpr std::int64_t kSearchBytesAtLeast = 64 * 1024 * 1024;
constexpr std::int64_t kSearchBytesPerFileByte = 4;

// Puts the value together from single bytes, so neither the machine's byte order nor the alignment
// of bytes matters: 0x34 0x12 gives 0x1234.
std::uint16_t readU16(const unsigned char *bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t readU32(const unsigned char *bytes)
{
    return static_cast<std::uint32_t>(readU16(bytes)) |
           static_cast<std::uint32_t>(readU16(bytes + 2)) << 16;
}

std::uint64_t readU64(const unsigned char *bytes)
{
    return static_cast<std::uint64_t>(readU32(bytes)) |
           static_cast<std::uint64_t>(readU32(bytes + 4)) << 32;
}

// Reads errno, so it must run right after the call that failed, before another call can change it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

std::optional<RecordingReader> RecordingReader::open(const QString &path, QString &error)
{
    // Non-blocking, so that opening a FIFO with no writer returns at once and is refused below
    // instead of waiting for one.
    UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.isOpen()) {
        error = systemError();
        return std::nullopt;
    }
    return open(std::move(fd), error);
}

// Checks the open descriptor rather than a path, so what is tested here is the very file that is
// read afterwards.
std::optional<RecordingReader> RecordingReader::open(UniqueFd fd, QString &error)
{
    struct stat status
    {
    };
    if (::fstat(fd.get(), &status) != 0) {
        error = systemError();
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        error = QStringLiteral("a folder, not a recording");
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = QStringLiteral("not a plain file (a pipe, a device or a socket), not a recording");
        return std::nullopt;
    }
    if (status.st_size == 0) {
        error = QStringLiteral("empty, not a recording");
        return std::nullopt;
    }
    // The header starts out empty and readHeader() fills it in place; a reader whose header is
    // refused is dropped here and never reaches the caller.
    RecordingReader reader(BufferedFile(std::move(fd), status.st_size), Header{});
    if (!reader.readHeader(error)) {
        return std::nullopt;
    }
    // Has to come after readHeader(): it takes the first record's offset from m_header.bytes, and
    // sets the search budget, which is 0 until then.
    reader.restart();
    return reader;
}

RecordingReader::RecordingReader(BufferedFile file, Header header)
    : m_file(std::move(file))
    , m_header(std::move(header))
{}

// Walks the header front to back, testing before each read that the file is long enough. With a
// source of 12 bytes and a version of 5, the texts end at 20 + 2 + 12 + 2 + 5 = 41, the CRC takes
// bytes 41 to 44, and the first record is at 45.
bool RecordingReader::readHeader(QString &error)
{
    const std::int64_t size = m_file.size();
    std::array<unsigned char, kHeaderFixedBytes> fixed{};
    const auto magicBytes = static_cast<std::int64_t>(kMagic.size());
    if (size < magicBytes || !m_file.readAt(0, fixed.data(), magicBytes, error) ||
        !std::equal(kMagic.begin(), kMagic.end(), fixed.begin())) {
        error = QStringLiteral("not a recording (it does not begin as one)");
        return false;
    }
    const QString cutShort =
        QStringLiteral("the header is cut short: the file has only %1 bytes").arg(size);
    if (size < kHeaderFixedBytes) {
        error = cutShort;
        return false;
    }
    if (!m_file.readAt(0, fixed.data(), kHeaderFixedBytes, error)) {
        return false;
    }
    const std::uint16_t version = readU16(fixed.data() + 8);
    // Tested before the lengths and the CRC, because their places are known for kVersion alone;
    // another version is thus named as such and not called damaged.
    if (version != kVersion) {
        error = QStringLiteral("a recording of format version %1, which this program cannot read "
                               "(it reads version %2)")
                    .arg(version)
                    .arg(kVersion);
        return false;
    }
    // Runs over the raw header bytes in file order: the fixed part here, then each length and its
    // text in the loop.
    std::uint32_t crc = Crc32c::extend(0, fixed.data(), fixed.size());
    std::int64_t offset = kHeaderFixedBytes;
    // The source, then the relay's version: each a length and at most kMostTextBytes of text.
    QString *texts[] = {&m_header.source, &m_header.relayVersion};
    const char *names[] = {"source", "relay version"};
    for (int k = 0; k < 2; ++k) {
        std::array<unsigned char, 2> length{};
        if (size - offset < 2) {
            error = cutShort;
            return false;
        }
        if (!m_file.readAt(offset, length.data(), 2, error)) {
            return false;
        }
        const std::uint16_t textBytes = readU16(length.data());
        // The field could say up to 65535, so the limit is applied before a buffer of that length
        // is made.
        if (textBytes > kMostTextBytes) {
            error = QStringLiteral("the header's %1 is %2 bytes long, more than the %3 a "
                                   "recording may hold")
                        .arg(QLatin1String(names[k]))
                        .arg(textBytes)
                        .arg(kMostTextBytes);
            return false;
        }
        if (size - offset - 2 < textBytes) {
            error = cutShort;
            return false;
        }
        QByteArray text(textBytes, Qt::Uninitialized);
        if (!m_file.readAt(offset + 2, text.data(), textBytes, error)) {
            return false;
        }
        // Taken over the bytes as stored, before they become a QString, since decoding replaces
        // invalid UTF-8 and would lose what the CRC was made from.
        crc = Crc32c::extend(crc, length.data(), length.size());
        crc = Crc32c::extend(crc, text.constData(), static_cast<std::size_t>(text.size()));
        *texts[k] = QString::fromUtf8(text);
        offset += 2 + textBytes;
    }
    std::array<unsigned char, 4> stored{};
    if (size - offset < 4) {
        error = cutShort;
        return false;
    }
    if (!m_file.readAt(offset, stored.data(), 4, error)) {
        return false;
    }
    // The two texts are already in m_header at this point, but open() discards the reader on
    // false, so unchecked texts are not given out.
    if (readU32(stored.data()) != crc) {
        error = QStringLiteral("the header is damaged: its CRC does not match");
        return false;
    }
    m_header.startMicros = static_cast<std::int64_t>(readU64(fixed.data() + 12));
    m_header.bytes = offset + 4;
    return true;
}

// Clears a Failed step too, so reading is tried anew. m_zeroTailStart stays, as it depends on the
// file and not on the reader's place.
void RecordingReader::restart()
{
    m_position = m_header.bytes;
    m_lastTimeMicros = 0;
    m_endSeen = false;
    m_stuck.reset();
    m_readError.clear();
    // A file of 10 MiB gets 64 + 4 * 10 = 104 MiB, shared by all searches until the next
    // restart().
    m_searchBudget = kSearchBytesAtLeast + kSearchBytesPerFileByte * m_file.size();
}

RecordingReader::Step RecordingReader::next()
{
    if (m_stuck) {
        return *m_stuck;
    }
    const std::int64_t size = m_file.size();
    // Equality is enough: the position moves past a record only once examine() found it to lie
    // whole within the file, and a search returns the file's size at most.
    if (m_position == size) {
        Step end;
        end.kind = StepKind::FileEnd;
        end.offset = size;
        end.endedNormally = m_endSeen;
        m_stuck = end;
        return end;
    }
    // Nothing may follow an end record, so the bytes are reported without being examined as a
    // record.
    if (m_endSeen) {
        return damagedAt(m_position,
                         QStringLiteral("%1 bytes follow the end record").arg(size - m_position));
    }
    RecordHead head;
    QString why;
    const Soundness soundness = examine(m_position, head, why);
    // Comes before soundness is used: examine() also returns Unsound when a read failed, and that
    // must not be reported as damage.
    if (!m_readError.isEmpty()) {
        return failed();
    }
    if (soundness == Soundness::Unsound) {
        // A power cut can leave the file longer than what reached it, the rest zeros: zeros
        // from the record on, or from inside it past its end, are a torn tail, not damage.
        const std::int64_t zeros = zeroTailStart();
        if (!m_readError.isEmpty()) {
            return failed();
        }
        // The length is still 0 when the head was refused before it was read, and the record then
        // counts as its 21 bytes of head. At position 1000 with length 500 the record ends at
        // 1521; if the file is 4096 bytes long and zero from 1200 on, the zeros begin inside the
        // record and it is a torn tail.
        const std::int64_t recordEnd = m_position + kRecordHeadBytes + head.length;
        if (zeros == m_position || (zeros > m_position && zeros <= recordEnd && recordEnd < size)) {
            Step torn;
            torn.kind = StepKind::TornTail;
            torn.offset = m_position;
            torn.problem = QStringLiteral("the file ends in %1 zero bytes after offset %2 (a "
                                          "crash's torn tail): the whole records end at offset "
                                          "%3")
                               .arg(size - zeros)
                               .arg(zeros)
                               .arg(m_position);
            m_stuck = torn;
            return torn;
        }
        return damagedAt(m_position, why);
    }
    if (soundness == Soundness::RunsPastEnd) {
        // A crash leaves one torn record last; a record that runs past the end with whole
        // records after it has a damaged length instead.
        const std::int64_t following = findRecord(m_position + 1, true);
        // The search returns the file's size both when it found nothing and when it failed, so
        // without this test a failure would pass for a torn tail.
        if (!m_readError.isEmpty()) {
            return failed();
        }
        if (following < size) {
            return damagedAt(m_position,
                             QStringLiteral("its length, %1 bytes, runs past the end of the file")
                                 .arg(head.length));
        }
        Step torn;
        torn.kind = StepKind::TornTail;
        torn.offset = m_position;
        torn.problem = QStringLiteral("the file ends inside the record at offset %1 (a "
                                      "crash's torn tail): the whole records end at "
                                      "offset %1")
                           .arg(m_position);
        m_stuck = torn;
        return torn;
    }
    // Equal times are allowed, as chunks can arrive together. A refused record leaves
    // m_lastTimeMicros alone: after 700, a record at 500 is damage, and the one after it is still
    // compared with 700.
    if (head.timeMicros < m_lastTimeMicros) {
        return damagedAt(m_position, QStringLiteral("its time, %1 µs, is before the previous "
                                                    "record's, %2 µs")
                                         .arg(head.timeMicros)
                                         .arg(m_lastTimeMicros));
    }
    Step record;
    record.offset = m_position;
    record.timeMicros = head.timeMicros;
    m_lastTimeMicros = head.timeMicros;
    m_position += kRecordHeadBytes + head.length;
    if (head.type == kChunk) {
        record.kind = StepKind::Chunk;
        // A view into m_payload, not a copy; the next record examined, in next() or in a search by
        // skipDamaged(), overwrites it.
        record.payload = QByteArrayView(m_payload.data(), head.length);
    } else {
        record.kind = StepKind::End;
        // Eight bytes are sure to be there, since examine() refuses an end record of any other
        // length.
        record.endChunkBytes = readU64(reinterpret_cast<const unsigned char *>(m_payload.data()));
        m_endSeen = true;
    }
    return record;
}

// Does nothing after other steps, so FileEnd, TornTail and Failed go on repeating.
void RecordingReader::skipDamaged()
{
    if (!m_stuck || m_stuck->kind != StepKind::Damaged) {
        return;
    }
    // Copied first, as the reset below drops the step that holds it. The search may settle for a
    // record that the file's end cuts short, so that next() can still report a torn tail after the
    // damage.
    const std::int64_t damaged = m_stuck->offset;
    m_stuck.reset();
    // Whatever follows an end record is damage, however sound it looks.
    m_position = m_endSeen ? m_file.size() : findRecord(damaged + 1, false);
    if (!m_readError.isEmpty()) {
        // Called for what it leaves in m_stuck: the next next() then returns Failed.
        failed();
    }
}

// Checks the marker, type and length before it reads the payload, then the CRC, then the time.
// head is filled as far as the checks got. A failed read gives Unsound with problem left empty and
// the reason in m_readError.
RecordingReader::Soundness RecordingReader::examine(std::int64_t offset, RecordHead &head,
                                                    QString &problem)
{
    std::array<unsigned char, kRecordHeadBytes> bytes{};
    const std::int64_t available = std::min<std::int64_t>(kRecordHeadBytes, m_file.size() - offset);
    if (!m_file.readAt(offset, bytes.data(), available, m_readError)) {
        return Soundness::Unsound;
    }
    // What the file holds of the head is checked as far as it goes, so that a head that the
    // end of the file cuts short is still told from one that is damaged.
    if (!std::equal(kRecordMarker.begin(),
                    kRecordMarker.begin() + std::min(available, kMarkerBytes), bytes.begin())) {
        problem = QStringLiteral("it does not begin with a record marker");
        return Soundness::Unsound;
    }
    if (available > 4) {
        head.type = bytes[4];
        if (head.type != kChunk && head.type != kEnd) {
            problem = QStringLiteral("its type, %1, is unknown").arg(head.type);
            return Soundness::Unsound;
        }
    }
    // The length is bytes 5 to 8, so it can be judged once 9 bytes of the head are there, even if
    // the rest is cut off.
    if (available >= 9) {
        head.length = readU32(bytes.data() + 5);
        if (head.length > kMostPayloadBytes) {
            problem = QStringLiteral("its length, %1 bytes, is more than a record may hold (%2)")
                          .arg(head.length)
                          .arg(kMostPayloadBytes);
            return Soundness::Unsound;
        }
        if (head.type == kEnd && head.length != 8) {
            problem = QStringLiteral("its end record holds %1 bytes instead of 8").arg(head.length);
            return Soundness::Unsound;
        }
    }
    // The first test keeps the subtraction from going below zero. With a file of 1000 bytes and a
    // record at 900, 79 bytes remain for the payload: a length of 79 fits, 80 runs past the end.
    if (available < kRecordHeadBytes || head.length > m_file.size() - offset - kRecordHeadBytes) {
        return Soundness::RunsPastEnd;
    }
    head.timeMicros = static_cast<std::int64_t>(readU64(bytes.data() + 9));
    head.crc = readU32(bytes.data() + 17);
    // By now the length is known to be at most kMostPayloadBytes and to fit in the file, so a
    // damaged length cannot cause a huge allocation.
    m_payload.resize(head.length);
    if (!m_file.readAt(offset + kRecordHeadBytes, m_payload.data(), head.length, m_readError)) {
        return Soundness::Unsound;
    }
    // The 13 bytes are the type (1), the length (4) and the time (8); the marker and the stored
    // CRC are left out.
    const std::uint32_t crc =
        Crc32c::extend(Crc32c::extend(0, bytes.data() + 4, 13), m_payload.data(), head.length);
    if (crc != head.crc) {
        problem = QStringLiteral("its CRC does not match");
        return Soundness::Unsound;
    }
    // Judged after the CRC, so that a time spoiled by damage is reported as a mismatch, and this
    // text is kept for a record that is intact but carries a negative time.
    if (head.timeMicros < 0) {
        problem = QStringLiteral("its time, %1 µs, is before the run's start").arg(head.timeMicros);
        return Soundness::Unsound;
    }
    return Soundness::Sound;
}

// Payloads may hold the marker's bytes by chance, so a match is only a candidate until examine()
// has checked the record behind it. It overwrites m_payload, and returns the file's size on
// failure, with m_readError set.
std::int64_t RecordingReader::findRecord(std::int64_t from, bool soundOnly)
{
    const std::int64_t size = m_file.size();
    // The file's size stands for none found yet.
    std::int64_t firstCutShort = size;
    std::vector<char> piece(kSearchPieceBytes);
    for (std::int64_t start = from; start < size;) {
        const std::int64_t pieceBytes = std::min(kSearchPieceBytes, size - start);
        if (!m_file.readAt(start, piece.data(), pieceBytes, m_readError)) {
            return size;
        }
        const bool lastPiece = start + pieceBytes == size;
        for (std::int64_t k = 0; k < pieceBytes; ++k) {
            // Fewer than 4 bytes are compared only at the very end of the file, where a marker may
            // itself be cut off: a last byte of 0xd4 counts as the start of a torn record.
            const std::int64_t compared = std::min(kMarkerBytes, pieceBytes - k);
            if (compared < kMarkerBytes && !lastPiece) {
                break; // the next piece begins with these bytes
            }
            if (std::memcmp(piece.data() + k, kRecordMarker.data(),
                            static_cast<std::size_t>(compared)) != 0) {
                continue;
            }
            // Set as a read error, so that the reader ends in Failed and not in a false claim that
            // no record follows.
            if (m_searchBudget <= 0) {
                m_readError = QStringLiteral("too many false record markers after offset %1 to "
                                             "search on: the file is made to be slow to read")
                                  .arg(from - 1);
                return size;
            }
            RecordHead head;
            QString why;
            const Soundness soundness = examine(start + k, head, why);
            m_searchBudget -= kRecordHeadBytes + head.length;
            if (!m_readError.isEmpty()) {
                return size;
            }
            if (soundness == Soundness::Sound) {
                return start + k;
            }
            // Only remembered, because a sound record further on takes precedence: this one's
            // length is then what was wrong.
            if (soundness == Soundness::RunsPastEnd && firstCutShort == size) {
                firstCutShort = start + k;
            }
        }
        if (lastPiece) {
            break;
        }
        // Steps back 3 bytes so that a marker lying across two pieces is found whole: after a
        // piece of 65536 bytes the next starts 65533 further on, at the first byte not yet
        // compared.
        start += pieceBytes - (kMarkerBytes - 1);
    }
    return soundOnly ? size : firstCutShort;
}

// Reads backwards a piece at a time until a byte that is not zero, and never into the header. The
// result is kept, so a file with many damaged records is scanned for it once; a failed read keeps
// nothing.
std::int64_t RecordingReader::zeroTailStart()
{
    if (m_zeroTailStart >= 0) {
        return m_zeroTailStart;
    }
    const std::int64_t size = m_file.size();
    std::vector<char> piece(kSearchPieceBytes);
    std::int64_t start = size;
    while (start > m_header.bytes) {
        const std::int64_t pieceBytes = std::min(kSearchPieceBytes, start - m_header.bytes);
        if (!m_file.readAt(start - pieceBytes, piece.data(), pieceBytes, m_readError)) {
            return size;
        }
        // A short piece fills only the front of the buffer, and what lies behind may be left from
        // an earlier read, so the backward search starts at the last byte just read.
        const auto last = std::find_if(piece.rbegin() + (kSearchPieceBytes - pieceBytes),
                                       piece.rend(), [](char byte) { return byte != 0; });
        if (last != piece.rend()) {
            // The distance is the number of zeros that end this piece: with start at 5000 and 10
            // of them, the tail begins at 4990.
            start -= last - (piece.rbegin() + (kSearchPieceBytes - pieceBytes));
            break;
        }
        start -= pieceBytes;
    }
    m_zeroTailStart = start;
    return start;
}

// Leaves m_position where it is; moving on is up to skipDamaged().
RecordingReader::Step RecordingReader::damagedAt(std::int64_t offset, const QString &why)
{
    Step damaged;
    damaged.kind = StepKind::Damaged;
    damaged.offset = offset;
    damaged.problem = QStringLiteral("the record at offset %1 is damaged: %2").arg(offset).arg(why);
    m_stuck = damaged;
    return damaged;
}

// m_readError is not cleared here, so the failure holds until restart().
RecordingReader::Step RecordingReader::failed()
{
    Step failure;
    failure.kind = StepKind::Failed;
    failure.offset = m_position;
    failure.problem = m_readError;
    m_stuck = failure;
    return failure;
}
