// tresqual-replay's --verify, --raw and --info, each with and without --skip-damaged, on a table
// of recordings: whole, cut short by a crash, damaged in each field, or not a recording at all.

#include "replay/ReplayProcess.h"
#include "replay/TestRecording.h"
#include "support/Peers.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using testrecording::Encoder;
using testrecording::littleEndian;

// The lengths are 6, 10 and 5 bytes, which gives the 21 chunk bytes expected below, or 11 once kB
// is gone. A record's head happens to take 21 bytes as well, so a sum such as 21 + 3 further down
// means byte 3 of a payload.
const std::string kA = "hello ";
const std::string kB = "scoreboard";
const std::string kC = "world";

// A run of three chunks at 0, 0.25 and 1 s, ended normally at 1.5 s: records 0 to 3.
Encoder wholeRun()
{
    Encoder run;
    // The end comes half a second after the last chunk, so a duration wrongly taken from that
    // chunk would read 1 s and not 1.5 s.
    run.chunk(0, kA).chunk(250000, kB).chunk(1000000, kC).end(1500000);
    return run;
}

struct Outcome
{
    int exitCode;
    std::string pattern; // matched against standard output and error; for --raw, the exact output
};

// One file and what six runs on it must give. The table fills this by position, so the order of
// the fields matters: two Outcomes swapped would still compile and would test the wrong runs.
struct Case
{
    const char *name;
    std::string file;
    Outcome verify, verifySkipping;
    Outcome raw, rawSkipping;
    Outcome info, infoSkipping;
};

// GoogleTest finds this through the argument's namespace and prints the name alone; without it a
// failure would show the struct as raw bytes.
void PrintTo(const Case &recording, std::ostream *stream)
{
    *stream << recording.name;
}

std::string at(std::int64_t offset)
{
    // The word boundary keeps an offset from matching the start of a longer one: "offset 12" must
    // not be found in "offset 120".
    return "offset " + std::to_string(offset) + "\\b";
}

// A file that is refused before any record is read, whatever is asked.
Case refused(const char *name, std::string file, const std::string &why)
{
    const Outcome failure{1, why};
    // A --raw pattern is compared exactly and with standard output only, so the empty string
    // demands that not one byte is written before the refusal.
    const Outcome nothingWritten{1, ""};
    return {name,           std::move(file), failure, failure,
            nothingWritten, nothingWritten,  failure, failure};
}

// A whole run with one record damaged by change: record damaged is left out on skipping.
Case damaged(const char *name, std::size_t record, const std::string &why,
             const std::function<void(std::string &, std::int64_t)> &change)
{
    Encoder run = wholeRun();
    // The changes used below overwrite bytes in place and keep the file's length, so the offset
    // still points at the damaged record afterwards.
    const std::int64_t offset = run.offset(record);
    change(run.bytes(), offset);
    const std::string chunks[] = {kA, kB, kC};
    std::string before, kept;
    // Without skipping, reading stops at the damage, so only the chunks ahead of it come out; with
    // skipping, those behind it do too. For record 1, before is "hello " and kept is "hello
    // world".
    for (std::size_t k = 0; k < 3; ++k) {
        before += k < record ? chunks[k] : "";
        kept += k != record ? chunks[k] : "";
    }
    const std::string named = at(offset) + " is damaged: " + why;
    // Skipping turns --raw and --info into successes, but --verify still ends with 1: leaving a
    // record out does not make the file whole. --raw without skipping also ends with 1, though the
    // chunks before the damage have been written.
    return {name,
            run.bytes(),
            {1, named},
            {1, named + ".*left out"},
            {1, before},
            {0, kept},
            {1, named},
            {0, "bytes: " + std::to_string(kept.size()) + "\n.*damaged records: 1, left out"}};
}

// A run cut short at size bytes, inside or after record 2 (the last chunk).
Case cutShort(const char *name, std::size_t cutInto, const std::string &note)
{
    Encoder run = wholeRun();
    const std::int64_t last = run.offset(2);
    // The count runs from the start of record 2, head included: 10 stops inside its head, 23 two
    // bytes into its payload, and 26 (21 of head, 5 of payload) right behind it.
    run.bytes().resize(static_cast<std::size_t>(last) + cutInto);
    const bool lastWhole = cutInto == static_cast<std::size_t>(run.offset(3) - last);
    const std::string kept = kA + kB + (lastWhole ? kC : "");
    // A cut is what a crash leaves, not damage: each task ends with 0 and the cut is only a note.
    // Nothing is there to leave out either, so --skip-damaged changes nothing.
    const Outcome ok{0, "^OK\nnote: " + note};
    const Outcome raw{0, kept};
    const Outcome info{0, "chunks: " + std::string(lastWhole ? "3" : "2") +
                              "\n.*ended normally: no, .*" + note};
    return {name, run.bytes(), ok, ok, raw, raw, info, info};
}

std::vector<Case> cases()
{
    std::vector<Case> table;
    const Encoder whole = wholeRun();
    const std::string allChunks = kA + kB + kC;
    // The longest gap is the one from 0.25 s to 1 s; the end record's time sets the duration but
    // adds no gap to beat it. Source, version and start come from the header that Encoder writes
    // unasked.
    const Outcome wholeInfo{0, "^source: 10.1.2.3:4001\nrelay version: 1.0.0.3\n"
                               "start: 2024-05-01T18:30:00.123456Z\nduration: 1.500000 s\n"
                               "bytes: 21\nchunks: 3\nlongest gap: 0.750000 s\n"
                               "ended normally: yes\n$"};
    // In multiline mode $ matches before a newline or at the very end, so "^OK\n$" fails when a
    // note stands on the line after OK.
    table.push_back({"Whole",
                     whole.bytes(),
                     {0, "^OK\n$"},
                     {0, "^OK\n$"},
                     {0, allChunks},
                     {0, allChunks},
                     wholeInfo,
                     wholeInfo});

    // An untouched run of the same chunks supplies the offsets, since the cut files share its
    // bytes up to the cut.
    const std::string lastWholeAt = "the whole records end at " + at(whole.offset(2));
    table.push_back(
        cutShort("CutInsideARecord", 21 + 2, "the last record is torn.*" + lastWholeAt));
    table.push_back(
        cutShort("CutInsideARecordHead", 10, "the last record is torn.*" + lastWholeAt));
    // The last chunk is complete here, so the note speaks of a missing end record and not of a
    // torn one.
    table.push_back(cutShort("CutBeforeTheEndRecord", static_cast<std::size_t>(26),
                             "no end record.*" + at(whole.offset(3))));
    // What a power cut leaves on some file systems: the file longer than what reached it, the
    // rest zeros, after the whole records or from inside the last one on.
    const auto zeroTail = [&](const char *name, std::size_t cutInto, const std::string &kept) {
        // Only the name and the cut file are kept from cutShort; all six outcomes are replaced
        // below, hence the empty note.
        Case torn = cutShort(name, cutInto, "");
        torn.file += std::string(4096, '\0');
        // The kept text tells where the whole records end: all 21 bytes mean offset 3, where the
        // end record would begin, while the 16 of kA and kB mean offset 2.
        const std::string note = "the last record is torn.*the whole records end at " +
                                 at(whole.offset(kept.size() == allChunks.size() ? 3 : 2));
        torn.verify = torn.verifySkipping = {0, "^OK\nnote: " + note};
        torn.raw = torn.rawSkipping = {0, kept};
        torn.info = torn.infoSkipping = {0, "\nended normally: no, .*" + note};
        return torn;
    };
    table.push_back(zeroTail("ZerosAfterTheWholeRecords", 26, allChunks));
    // The zeros fill up the payload's missing 3 bytes, so the record no longer runs past the end
    // of the file. It must still be reported as torn and not as damaged.
    table.push_back(zeroTail("ZerosFromInsideTheLastRecord", 21 + 2, kA + kB));

    table.push_back(damaged("FlippedPayloadBit", 1, "its CRC does not match",
                            [](std::string &bytes, std::int64_t offset) {
                                bytes[static_cast<std::size_t>(offset) + 21 + 3] ^= 0x04;
                            }));
    // The length is the 4 bytes at offset 5 of a record, behind the marker and the type byte at
    // offset 4.
    const auto setLength = [](std::uint32_t length) {
        return [length](std::string &bytes, std::int64_t offset) {
            bytes.replace(static_cast<std::size_t>(offset) + 5, 4, littleEndian(length, 4));
        };
    };
    table.push_back(damaged("LengthOf4GiB", 1, "its length, 4294967295 bytes, is more than",
                            setLength(0xffffffffu)));
    // Unlike a torn last record, this one has whole records behind it, so running past the end
    // counts as damage and skipping must still find "world".
    table.push_back(damaged("LengthPastTheEndBeforeWholeRecords", 1,
                            "its length, 200 bytes, runs past the end", setLength(200)));
    // The payload has 10 bytes, so a length of 15 takes in the first 5 of the next record's head.
    // Skipping must nevertheless recover that next record, so the search cannot start from where
    // the false length ends.
    table.push_back(damaged("LengthIntoTheNextRecord", 1, "its CRC does not match", setLength(15)));
    table.push_back(damaged("DamagedMarker", 2, "it does not begin with a record marker",
                            [](std::string &bytes, std::int64_t offset) {
                                bytes[static_cast<std::size_t>(offset) + 1] = 'X';
                            }));
    table.push_back(damaged("UnknownType", 0, "its type, 7, is unknown",
                            [](std::string &bytes, std::int64_t offset) {
                                bytes[static_cast<std::size_t>(offset) + 4] = 7;
                            }));

    {
        Encoder back;
        // The third chunk is sound but for its time, which falls from 500000 to 100000. The
        // fourth, at 600000, shows that reading goes on after the one left out.
        back.chunk(0, kA).chunk(500000, kB).chunk(100000, kC).chunk(600000, "!").end(700000);
        const std::string named = at(back.offset(2)) + " is damaged: its time, 100000 µs";
        table.push_back({"TimeGoesBack",
                         back.bytes(),
                         {1, named},
                         {1, named},
                         {1, kA + kB},
                         {0, kA + kB + "!"},
                         {1, named},
                         {0, "chunks: 3\n"}});
    }
    {
        Encoder after = wholeRun();
        // Taken before the junk is appended, so it is the offset at which the junk begins.
        const auto size = static_cast<std::int64_t>(after.bytes().size());
        after.bytes() += "junk";
        const std::string named = at(size) + " is damaged: 4 bytes follow the end record";
        table.push_back({"BytesAfterTheEndRecord",
                         after.bytes(),
                         {1, named},
                         {1, named},
                         {1, allChunks},
                         {0, allChunks},
                         {1, named},
                         {0, "ended normally: yes\ndamaged records: 1"}});
    }
    {
        Encoder missing;
        missing.chunk(0, kA).chunk(250000, kB).chunk(1000000, kC).end(1500000);
        std::string &bytes = missing.bytes();
        // A whole record is cut out, so each one left is sound by itself and only the total in the
        // end record gives the loss away: 21 against 6 + 5 = 11. That is why --verify fails while
        // --raw and --info succeed, with or without skipping.
        bytes.erase(static_cast<std::size_t>(missing.offset(1)),
                    static_cast<std::size_t>(missing.offset(2) - missing.offset(1)));
        const Outcome named{1, "counts 21 chunk bytes, but the chunk records hold 11"};
        const Outcome raw{0, kA + kC};
        const Outcome info{0, "bytes: 11\n"};
        table.push_back({"ARecordMissing", bytes, named, named, raw, raw, info, info});
    }
    {
        Encoder empty;
        empty.end(0);
        const Outcome info{0, "duration: 0.000000 s\nbytes: 0\nchunks: 0\n"
                              "longest gap: 0.000000 s\nended normally: yes\n$"};
        table.push_back({"EmptyRunWithAnEndRecordOnly",
                         empty.bytes(),
                         {0, "^OK\n$"},
                         {0, "^OK\n$"},
                         {0, ""},
                         {0, ""},
                         info,
                         info});
    }
    {
        Encoder noise;
        const auto headerBytes = noise.bytes().size();
        // Skipping finds no record at all in these bytes and still ends with 0 for --raw and
        // --info, with no chunks.
        noise.bytes() += patternBytes(300000, 7);
        const std::string named = at(static_cast<std::int64_t>(headerBytes)) + " is damaged";
        table.push_back({"RandomBytesAfterTheHeader",
                         noise.bytes(),
                         {1, named},
                         {1, named},
                         {1, ""},
                         {0, ""},
                         {1, named},
                         {0, "chunks: 0\n.*ended normally: no"}});
    }

    {
        // A record head every 21 bytes, each claiming a payload of nearly the most a record
        // holds: a search for the next sound record would check a megabyte at each one.
        Encoder markers;
        const auto headerBytes = static_cast<std::int64_t>(markers.bytes().size());
        const std::string head = std::string("\xd4QR\xa5\x01", 5) + littleEndian(1000000, 4) +
                                 littleEndian(0, 8) + littleEndian(0, 4);
        // This makes 3150000 bytes. About 102000 of the heads have a full million bytes behind
        // them, so checking each claim would mean reading some 100 GB.
        for (int k = 0; k < 150000; ++k) {
            markers.bytes() += head;
        }
        const std::string named = at(headerBytes) + " is damaged: its CRC";
        // With skipping, all three tasks must give up with 1, --raw and --info included; without
        // it, the first false record already ends the run.
        const Outcome givesUp{1, "too many false record markers after " + at(headerBytes)};
        table.push_back({"AMarkerEveryFewBytes",
                         markers.bytes(),
                         {1, named},
                         givesUp,
                         {1, ""},
                         {1, ""},
                         {1, named},
                         givesUp});
    }

    Encoder badCrc = wholeRun();
    badCrc.bytes()[25] ^= 0x01;
    table.push_back(refused("HeaderCrcMismatch", badCrc.bytes(), "the header is damaged"));
    Encoder lyingLength = wholeRun();
    // The header's CRC is not brought up to date, yet the length is what must be named: a false
    // length has to be caught before it is relied on.
    lyingLength.bytes().replace(20, 2, littleEndian(60000, 2));
    table.push_back(refused("HeaderTextLengthOver1024", lyingLength.bytes(),
                            "the header's source is 60000 bytes long"));
    // This file ends with its header, so a length of 1000, which is not refused for its size,
    // reaches past the end.
    Encoder shortHeader;
    shortHeader.bytes().replace(20, 2, littleEndian(1000, 2));
    table.push_back(
        refused("HeaderTextPastTheEnd", shortHeader.bytes(), "the header is cut short"));
    Encoder otherVersion = wholeRun();
    otherVersion.bytes()[8] = 2;
    table.push_back(refused("OtherFormatVersion", otherVersion.bytes(), "format version 2"));
    table.push_back(refused("Text", "score: 3-1\n", "not a recording"));
    table.push_back(refused("RandomBytes", patternBytes(5000, 3), "not a recording"));
    // The 8 bytes are enough to know a recording by, so the message is "cut short" and not "not a
    // recording".
    table.push_back(refused("MagicOnly", std::string("TQREC\r\n\x1a", 8), "cut short"));
    return table;
}

class Recordings : public ::testing::TestWithParam<Case>
{
};

void expectOutcome(const QString &path, const QStringList &task, const Outcome &expected,
                   bool exactOutput)
{
    const ReplayRun run = runReplay(task + QStringList{path});
    // Six calls share the checks below; the trace tells in a failure which task was running.
    SCOPED_TRACE(task.join(u' ').toStdString());
    EXPECT_EQ(run.exitCode, expected.exitCode) << run.error.toStdString();
    if (exactOutput) {
        EXPECT_EQ(run.output.toStdString(), expected.pattern);
        return;
    }
    // Both streams are joined, output first, so one pattern can cover a report and the message
    // that follows it.
    const QString shown = QString::fromUtf8(run.output + run.error);
    EXPECT_TRUE(QRegularExpression(QString::fromStdString(expected.pattern),
                                   QRegularExpression::DotMatchesEverythingOption |
                                       QRegularExpression::MultilineOption)
                    .match(shown)
                    .hasMatch())
        << "expected /" << expected.pattern << "/ in:\n"
        << shown.toStdString();
    // Whatever fails says so in one line of its own.
    if (expected.exitCode != 0) {
        EXPECT_TRUE(run.error.startsWith("tresqual-replay: " + path.toUtf8() + ": "))
            << run.error.toStdString();
    }
}

TEST_P(Recordings, ReadAsTheirRecordsAre)
{
    const Case &recording = GetParam();
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("run.tqrec"));
    // All six runs read this one file, so none of them may alter it.
    testrecording::writeFile(path, recording.file);
    const QString skip = QStringLiteral("--skip-damaged");
    expectOutcome(path, {QStringLiteral("--verify")}, recording.verify, false);
    expectOutcome(path, {QStringLiteral("--verify"), skip}, recording.verifySkipping, false);
    expectOutcome(path, {QStringLiteral("--raw")}, recording.raw, true);
    expectOutcome(path, {QStringLiteral("--raw"), skip}, recording.rawSkipping, true);
    expectOutcome(path, {QStringLiteral("--info")}, recording.info, false);
    expectOutcome(path, {QStringLiteral("--info"), skip}, recording.infoSkipping, false);
}

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Recordings, ::testing::ValuesIn(cases()),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
