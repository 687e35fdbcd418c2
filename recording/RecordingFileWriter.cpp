/*
 * Writes one recording as a header followed by checksummed records, the last of them an end
 * record. createAt() must succeed first; appendChunks() may then be called repeatedly, and
 * finish() closes the file. The header and the end record pass through m_buffer and flush(), while
 * chunks go straight from the caller's memory with writev. A failed open, lock, write or sync ends
 * in fail(), which closes the descriptor, so an error is final for the file and later appends find
 * it closed.
 */
#include "recording/RecordingFileWriter.h"

#include "recording/Crc32c.h"
#include "recording/RecordingFormat.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <climits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template<typename Integer> void putLittleEndian(QByteArray &out, Integer value)
{
    using Unsigned = std::make_unsigned_t<Integer>;
    // Unsigned, so that the shift does not carry in a negative value's sign bits. 0x1234 in 16
    // bits goes out as 34 12, whatever the processor's own byte order.
    auto bits = static_cast<Unsigned>(value);
    for (std::size_t i = 0; i < sizeof(Integer); ++i) {
        out.append(static_cast<char>(bits & 0xff));
        bits = static_cast<Unsigned>(bits >> 8);
    }
}

void putText(QByteArray &out, const QString &text)
{
    // Cut in bytes, not characters: the length put before the text has 16 bits, so kMostTextBytes
    // must stay within 65535.
    QByteArray bytes = text.toUtf8().left(RecordingFormat::kMostTextBytes);
    putLittleEndian(out, static_cast<std::uint16_t>(bytes.size()));
    out.append(bytes);
}

} // namespace

// Callers hand in errno at once, before another call can change it. remove() needs the descriptor
// to recognize its file, so it comes before the reset. After a failed open there is no descriptor,
// so a file that already had the name is left alone.
bool RecordingFileWriter::fail(const char *what, int code, QString &error)
{
    m_errorCode = code;
    error = QStringLiteral("%1 %2: %3")
                .arg(QLatin1String(what), m_path, QString::fromLocal8Bit(std::strerror(code)));
    m_buffer.clear();
    if (m_fd.isOpen() && !m_holdsChunk) {
        // Nothing of the run in it: a full disk must not leave a file for every run.
        remove();
    }
    m_fd.reset();
    return false;
}

bool RecordingFileWriter::create(const QString &path, const QDateTime &start, const QString &source,
                                 const QString &relayVersion, QString &error)
{
    return createAt(AT_FDCWD, path, path, start, source, relayVersion, error);
}

bool RecordingFileWriter::createAt(int folder, const QString &name, const QString &path,
                                   const QDateTime &start, const QString &source,
                                   const QString &relayVersion, QString &error)
{
    m_path = path;
    m_folder = folder;
    m_name = name;
    m_holdsChunk = false;
    // O_EXCL makes a taken name fail with EEXIST instead of opening the earlier file;
    // RecordingWriter goes by that code to try another name.
    m_fd.reset(::openat(folder, QFile::encodeName(name).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640));
    if (!m_fd.isOpen()) {
        return fail("cannot create", errno, error);
    }
    // Made just now with O_EXCL, so that no one else holds it: a failure is the file system's.
    if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return fail("cannot lock", errno, error);
    }
    QByteArray header(reinterpret_cast<const char *>(RecordingFormat::kMagic.data()),
                      static_cast<qsizetype>(RecordingFormat::kMagic.size()));
    putLittleEndian(header, RecordingFormat::kVersion);
    putLittleEndian(header, std::uint16_t{0});
    putLittleEndian(header, static_cast<std::int64_t>(start.toMSecsSinceEpoch()) * 1000);
    putText(header, source);
    putText(header, relayVersion);
    putLittleEndian(header,
                    Crc32c::extend(0, header.constData(), static_cast<std::size_t>(header.size())));
    m_buffer = header;
    m_size = header.size();
    m_payloadBytes = 0;
    // The header is synced before any chunk is taken. If that fails, fail() has already tried to
    // remove the file, hence the size of 0.
    if (!sync(error)) {
        m_size = 0;
        return false;
    }
    return true;
}

// A removed file has no links left but can still be written through its descriptor, so writing
// alone would not show the loss. A file merely renamed keeps its link and counts as there.
bool RecordingFileWriter::isLinked() const
{
    struct stat status
    {
    };
    // fstat on an open descriptor fails only when it is not open: nothing then to tell.
    return ::fstat(m_fd.get(), &status) != 0 || status.st_nlink > 0;
}

void RecordingFileWriter::remove()
{
    const QByteArray name = QFile::encodeName(m_name);
    struct stat open
    {
    };
    struct stat named
    {
    };
    // Device and inode must match, so that another file put under the name meanwhile is not
    // deleted; a symbolic link there is compared as itself, not as its target.
    if (::fstat(m_fd.get(), &open) == 0 &&
        ::fstatat(m_folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        open.st_dev == named.st_dev && open.st_ino == named.st_ino) {
        // Not looked at: a file that stays is only a file too many, and the failure to tell
        // is the one that brought us here.
        ::unlinkat(m_folder, name.constData(), 0);
    }
}

RecordingFileWriter::RecordHead RecordingFileWriter::makeHead(std::uint8_t type,
                                                              std::int64_t micros, const char *data,
                                                              std::size_t size)
{
    QByteArray head;
    head.reserve(RecordingFormat::kRecordHeadBytes);
    head.append(reinterpret_cast<const char *>(RecordingFormat::kRecordMarker.data()),
                static_cast<qsizetype>(RecordingFormat::kRecordMarker.size()));
    putLittleEndian(head, type);
    putLittleEndian(head, static_cast<std::uint32_t>(size));
    putLittleEndian(head, micros);
    // The 13 bytes from offset 4 are type (1), size (4) and time (8); the marker before them is
    // left out. The outer call goes on over the data, so one checksum covers both head and
    // payload.
    putLittleEndian(head, Crc32c::extend(Crc32c::extend(0, head.constData() + 4, 13), data, size));
    RecordHead out;
    std::memcpy(out.data(), head.constData(), out.size());
    return out;
}

bool RecordingFileWriter::appendChunks(std::int64_t micros, const char *data,
                                       std::span<const std::uint32_t> sizes, QString &error)
{
    if (!m_fd.isOpen()) {
        error = QStringLiteral("the recording is closed");
        return false;
    }
    // Anything buffered belongs ahead of these records, which bypass the buffer.
    if (!flush(error)) {
        return false;
    }
    // A chunk larger than a record may hold (none is, as the relay chunks) goes in pieces.
    std::size_t pieces = 0;
    // Rounds up: one byte over the limit gives two pieces, and an empty chunk counts as one, just
    // as the do loop below writes a bare head for it. Counting fewer than that loop makes would
    // let heads reallocate and leave the slices pointing at freed memory.
    for (const std::uint32_t size : sizes) {
        pieces += std::max<std::size_t>(1, (size + RecordingFormat::kMostPayloadBytes - 1) /
                                               RecordingFormat::kMostPayloadBytes);
    }
    std::vector<RecordHead> heads;
    heads.reserve(pieces); // the slices point into it
    std::vector<iovec> slices;
    slices.reserve(2 * pieces);
    std::size_t offset = 0;
    for (const std::uint32_t size : sizes) {
        std::size_t done = 0;
        do {
            const std::size_t piece =
                std::min<std::size_t>(size - done, RecordingFormat::kMostPayloadBytes);
            const char *bytes = data + offset + done;
            heads.push_back(makeHead(RecordingFormat::kChunk, micros, bytes, piece));
            slices.push_back({heads.back().data(), heads.back().size()});
            slices.push_back({const_cast<char *>(bytes), piece});
            m_size += static_cast<std::int64_t>(RecordingFormat::kRecordHeadBytes + piece);
            done += piece;
        } while (done < size);
        offset += size;
        m_payloadBytes += size;
    }
    if (!writeAll(slices, error)) {
        return false;
    }
    // Set only once the whole burst is written, so a failure within the first burst still removes
    // the file.
    m_holdsChunk = m_holdsChunk || !sizes.empty();
    return true;
}

bool RecordingFileWriter::writeAll(std::vector<iovec> &slices, QString &error)
{
    std::size_t first = 0;
    while (first < slices.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(slices.size() - first, IOV_MAX));
        ssize_t written = ::writev(m_fd.get(), &slices[first], count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write", errno, error);
        }
        // Past what went whole; the rest of a slice cut short goes with the next call.
        while (written > 0) {
            // With slices of 20 and 100 bytes and 50 written, the first is passed and the second
            // moves on by 30, leaving 70 for the next writev.
            iovec &slice = slices[first];
            const std::size_t taken = std::min(slice.iov_len, static_cast<std::size_t>(written));
            slice.iov_base = static_cast<char *>(slice.iov_base) + taken;
            slice.iov_len -= taken;
            written -= static_cast<ssize_t>(taken);
            if (slice.iov_len == 0) {
                ++first;
            }
        }
        // An empty slice uses up no written bytes, so the loop above can stop in front of one;
        // left there at the end, it would cost a further writev with nothing to write.
        while (first < slices.size() && slices[first].iov_len == 0) {
            ++first;
        }
    }
    return true;
}

bool RecordingFileWriter::finish(std::int64_t micros, QString &error)
{
    if (!m_fd.isOpen()) {
        error = QStringLiteral("the recording is closed");
        return false;
    }
    QByteArray total;
    // Counts the chunks' bytes without their heads: chunks of 100 and 50 bytes give 150, stored as
    // the end record's 8-byte payload.
    putLittleEndian(total, static_cast<std::uint64_t>(m_payloadBytes));
    const RecordHead head = makeHead(RecordingFormat::kEnd, micros, total.constData(),
                                     static_cast<std::size_t>(total.size()));
    m_buffer.append(head.data(), static_cast<qsizetype>(head.size()));
    m_buffer.append(total);
    m_size += static_cast<std::int64_t>(head.size()) + total.size();
    if (!sync(error)) {
        return false;
    }
    // Closing also releases the flock, so the file is no longer held against pruning.
    m_fd.reset();
    return true;
}

bool RecordingFileWriter::flush(QString &error)
{
    qsizetype written = 0;
    while (written < m_buffer.size()) {
        const ssize_t count = ::write(m_fd.get(), m_buffer.constData() + written,
                                      static_cast<std::size_t>(m_buffer.size() - written));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write", errno, error);
        }
        written += count;
    }
    m_buffer.clear();
    return true;
}

bool RecordingFileWriter::sync(QString &error)
{
    if (!flush(error)) {
        return false;
    }
    // fdatasync leaves out metadata such as the file's times, but includes the size, which is
    // needed to read the new data back.
    if (::fdatasync(m_fd.get()) != 0) {
        return fail("cannot sync", errno, error);
    }
    return true;
}
