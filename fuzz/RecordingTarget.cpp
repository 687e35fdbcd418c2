/*
 * Tests the recording reader and writer with one input, in two passes. The first gives the raw
 * bytes to the reader as a file, and requires that the walk stays within it and ends. The second
 * writes all but the first byte as chunks, reads the finished file through the same walk, and
 * requires a whole recording with the same bytes.
 */
#include "fuzz/FuzzTargets.h"
#include "recording/RecordingFileWriter.h"
#include "recording/RecordingFormat.h"
#include "recording/RecordingReader.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The input as a file of its own, in memory.
UniqueFd memoryFile(const std::uint8_t *data, std::size_t size)
{
    UniqueFd fd(::memfd_create("recording", MFD_CLOEXEC));
    fuzzCheck(fd.isOpen(), "a memory file cannot be made");
    std::size_t written = 0;
    // write() may take fewer bytes than it is given, so the loop goes on from where it stopped; an
    // empty input leaves an empty file.
    while (written < size) {
        const ssize_t count = ::write(fd.get(), data + written, size - written);
        fuzzCheck(count > 0, "the memory file cannot be written");
        written += static_cast<std::size_t>(count);
    }
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

// Reads the recording at fd to its end, going on after damage: every step lies within the
// file, after the one before it, and the walk ends. The chunks' bytes, in order.
std::string walk(UniqueFd fd, std::size_t size, bool &whole)
{
    QString error;
    std::optional<RecordingReader> reader = RecordingReader::open(std::move(fd), error);
    whole = false;
    std::string bytes;
    if (!reader) {
        fuzzCheck(!error.isEmpty(), "a refused file is refused without a reason");
        return bytes;
    }
    const auto fileSize = static_cast<std::int64_t>(size);
    // Below every offset, so that a first record at 0 passes the check.
    std::int64_t last = -1;
    bool damaged = false;
    for (std::size_t steps = 0;; ++steps) {
        // Each step that goes on has a higher offset than the last and none beyond the file's
        // size, so n bytes allow at most n + 1 of them before the one that ends the walk.
        fuzzCheck(steps <= size + 2, "the reader does not come to an end");
        const RecordingReader::Step step = reader->next();
        switch (step.kind) {
        case RecordingReader::StepKind::Chunk:
        case RecordingReader::StepKind::End:
            fuzzCheck(step.offset > last, "a record does not come after the one before it");
            fuzzCheck(step.offset + RecordingFormat::kRecordHeadBytes + step.payload.size() <=
                          fileSize,
                      "a record runs past the file's end");
            fuzzCheck(step.payload.size() <= qsizetype(RecordingFormat::kMostPayloadBytes),
                      "a payload beyond the bound");
            last = step.offset;
            // An End step does not stop the walk, and its payload is appended too: the comparison
            // after the round trip relies on that being empty.
            bytes.append(step.payload.data(), static_cast<std::size_t>(step.payload.size()));
            continue;
        case RecordingReader::StepKind::Damaged:
            fuzzCheck(step.offset > last && step.offset < fileSize, "damage outside the file");
            fuzzCheck(!step.problem.isEmpty(), "damage without a reason");
            damaged = true;
            last = step.offset;
            reader->skipDamaged();
            continue;
        case RecordingReader::StepKind::FileEnd:
            // The one place where whole can become true; the other returns leave it false.
            whole = !damaged && step.endedNormally;
            return bytes;
        case RecordingReader::StepKind::TornTail:
        case RecordingReader::StepKind::Failed:
            fuzzCheck(!step.problem.isEmpty(), "an end without a reason");
            return bytes;
        }
    }
}

} // namespace

int fuzzRecording(const std::uint8_t *data, std::size_t size)
{
    // Whatever a file holds, it is read within its bounds and to an end.
    bool whole = false;
    // The result is ignored, since arbitrary bytes need not form a whole recording: the checks
    // inside the walk are the test.
    walk(memoryFile(data, size), size, whole);

    // What the writer writes, cut as the input's first byte says, reads back as it was.
    static QTemporaryDir folder;
    // Numbers the files in the folder that all calls share, so that calls on several threads do
    // not get the same name.
    static std::atomic<int> files = 0;
    if (size == 0 || !folder.isValid()) {
        return 0;
    }
    // From 1 to 64 bytes a chunk. A first byte of 200 gives 1 + 200 % 64 = 9, so an input of 21
    // bytes is cut into chunks of 9, 9 and 2; an input of one byte gives no chunks.
    const std::size_t cut = 1 + data[0] % 64;
    std::vector<std::uint32_t> sizes;
    for (std::size_t at = 1; at < size; at += cut) {
        sizes.push_back(static_cast<std::uint32_t>(std::min(cut, size - at)));
    }
    const QString path = folder.filePath(QString::number(files++));
    RecordingFileWriter writer;
    QString error;
    fuzzCheck(writer.create(path, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
                            QString::fromUtf8(reinterpret_cast<const char *>(data), 1),
                            QStringLiteral("fuzz"), error) &&
                  writer.appendChunks(0, reinterpret_cast<const char *>(data) + 1, sizes, error) &&
                  writer.finish(1, error),
              "the writer fails");
    QFile written(path);
    fuzzCheck(written.open(QIODevice::ReadOnly), "the written file cannot be read");
    const QByteArray file = written.readAll();
    // The bytes are in memory by now; removing the file keeps the folder from growing with every
    // input.
    written.remove();
    const std::string back = walk(memoryFile(reinterpret_cast<const std::uint8_t *>(file.data()),
                                             static_cast<std::size_t>(file.size())),
                                  static_cast<std::size_t>(file.size()), whole);
    fuzzCheck(whole, "a written recording does not read as whole");
    fuzzCheck(back == std::string(reinterpret_cast<const char *>(data) + 1, size - 1),
              "a written recording reads back other bytes");
    return 0;
}
