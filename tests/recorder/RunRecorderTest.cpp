// The recorder against a real relay on loopback: every run in a file of its own that reads
// back as the source sent it, a recording stopped by a full disk, an unwritable folder or a
// folder swapped for a link while the scoreboards get everything, a file removed under the
// writer followed by a new one, and the folder kept within its retention, touching nothing
// that another relay writes or that no relay wrote.

#include "recorder/RunRecorder.h"
#include "recorder/RecordingRetention.h"
#include "recorder/RecordingWriter.h"
#include "recording/RecordingFormat.h"
#include "recording/RecordingReader.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using State = RecordingFigures::State;

// What a recording holds, read back.
struct ReadBack
{
    std::string bytes;
    QString source;
    std::vector<std::int64_t> times;
    bool endedNormally = false;
    QString problem; // the first that the file has, if any
};

ReadBack readBack(const QString &path)
{
    ReadBack out;
    QString error;
    std::optional<RecordingReader> reader = RecordingReader::open(path, error);
    if (!reader) {
        out.problem = error;
        return out;
    }
    out.source = reader->header().source;
    for (;;) {
        const RecordingReader::Step step = reader->next();
        switch (step.kind) {
        case RecordingReader::StepKind::Chunk:
            out.bytes.append(step.payload.data(), static_cast<std::size_t>(step.payload.size()));
            out.times.push_back(step.timeMicros);
            continue;
        case RecordingReader::StepKind::End:
            continue;
        case RecordingReader::StepKind::FileEnd:
            out.endedNormally = step.endedNormally;
            return out;
        default:
            out.problem = step.problem;
            return out;
        }
    }
}

// A file as a recording begins, with bytes after the magic, last written daysOld days ago.
void makeFile(const QString &path, int daysOld, qint64 bytes, bool recording = true)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    if (recording) {
        file.write(reinterpret_cast<const char *>(RecordingFormat::kMagic.data()),
                   static_cast<qint64>(RecordingFormat::kMagic.size()));
    }
    file.write(QByteArray(bytes, 'x'));
    file.flush(); // before the time is set, which a later write would move
    file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-daysOld),
                     QFileDevice::FileModificationTime);
}

QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

class RunRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        engine.SetListenAfterSource(true);
        ASSERT_TRUE(engine.Start(loopback::freePort()));
        engine.ConnectClient(0, QStringLiteral("127.0.0.1"), board.port());
        ASSERT_TRUE(waitFor([&] { return engine.linkState(0) == RelayEngine::LinkState::Live; }));
    }

    void record(const QString &where, int keepDays = 0, std::int64_t limitMiB = 0)
    {
        recorder =
            std::make_unique<RunRecorder>(engine, RecordingSettings{where, keepDays, limitMiB});
        QObject::connect(recorder.get(), &RunRecorder::reported,
                         [this](QtMsgType type, const QString &line) {
                             lines.push_back({type, line});
                         });
        recorder->start();
    }

    // Sends data in pieces of varied sizes with a pause now and then, as a scoring system
    // does, and waits until the scoreboard has all that was sent so far.
    void stream(SourcePeer &source, const std::string &data)
    {
        static constexpr std::size_t kPieces[] = {1, 17, 400, 4096, 5000, 65536, 3};
        for (std::size_t at = 0, k = 0; at < data.size(); ++k) {
            const std::size_t piece = std::min(kPieces[k % std::size(kPieces)], data.size() - at);
            ASSERT_TRUE(source.send(data.substr(at, piece)));
            at += piece;
            sent += data.substr(at - piece, piece);
            if (k % 5 == 0) {
                ASSERT_TRUE(waitFor([&] { return board.receivedSize() == sent.size(); }));
            }
        }
        ASSERT_TRUE(waitFor([&] { return board.receivedSize() == sent.size(); }));
    }

    QStringList recordings() const
    {
        QStringList files;
        for (const QString &name :
             QDir(folder.path()).entryList({QStringLiteral("*.tqrec")}, QDir::Files, QDir::Name)) {
            files << folder.filePath(name);
        }
        return files;
    }

    bool logged(QtMsgType type, const QString &part) const { return timesLogged(type, part) > 0; }
    long timesLogged(QtMsgType type, const QString &part) const
    {
        return std::count_if(lines.begin(), lines.end(), [&](const auto &line) {
            return line.first == type && line.second.contains(part);
        });
    }

    QTemporaryDir folder;
    TestEngine engine;
    ScoreboardPeer board;
    std::unique_ptr<RunRecorder> recorder;
    std::vector<std::pair<QtMsgType, QString>> lines;
    std::string sent; // every byte the scoreboard was sent
};

TEST_F(RunRecorderTest, EachRunReadsBackAsItsSourceSentIt)
{
    record(folder.path());
    const std::string first = patternBytes(300 * 1000, 1);
    const std::string second = patternBytes(100 * 1000, 2);
    QString firstPeer;
    {
        SourcePeer source(engine.listeningPort());
        ASSERT_TRUE(waitFor([&] { return engine.isSourceConnected(); }));
        stream(source, first);
        firstPeer = engine.sourceFigures().peer;
    }
    ASSERT_TRUE(waitFor([&] { return logged(QtInfoMsg, QStringLiteral("recording ended")); }));
    {
        SourcePeer source(engine.listeningPort());
        stream(source, second);
        ASSERT_TRUE(waitFor([&] { return recorder->figures().state == State::Recording; }));
    }
    recorder.reset(); // ends the second run and writes what waits

    const QStringList files = recordings();
    ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
    const ReadBack one = readBack(files[0]);
    const ReadBack two = readBack(files[1]);
    for (const ReadBack *run : {&one, &two}) {
        EXPECT_TRUE(run->problem.isEmpty()) << run->problem.toStdString();
        EXPECT_TRUE(run->endedNormally);
        EXPECT_TRUE(std::is_sorted(run->times.begin(), run->times.end()));
    }
    EXPECT_TRUE(one.bytes == first) << "first run: " << one.bytes.size() << " bytes";
    EXPECT_TRUE(two.bytes == second) << "second run: " << two.bytes.size() << " bytes";
    EXPECT_EQ(one.source, firstPeer);
    EXPECT_TRUE(files[0].contains(firstPeer.replace(u':', u'_')));
    EXPECT_GT(one.times.size(), 10u) << "each piece is a chunk of its own";
    EXPECT_TRUE(board.received() == first + second);
}

// A file-size limit, as a full disk, stops the run's recording with a warning; the
// scoreboard gets every byte, and what was recorded reads back whole up to where it stopped.
TEST_F(RunRecorderTest, AFullDiskStopsTheRecordingAndNothingElse)
{
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    record(folder.path());
    SourcePeer source(engine.listeningPort());
    stream(source, patternBytes(400 * 1000, 3));
    ASSERT_TRUE(waitFor([&] { return recorder->figures().state == State::Stopped; }));
    ::setrlimit(RLIMIT_FSIZE, &before);

    EXPECT_TRUE(logged(QtWarningMsg, QStringLiteral("recording stopped: cannot write")));
    EXPECT_FALSE(recorder->figures().lastError.isEmpty());
    EXPECT_TRUE(board.received() == sent);
    EXPECT_TRUE(engine.isSourceConnected());
    const ReadBack cut = readBack(recordings().value(0));
    EXPECT_FALSE(cut.endedNormally);
    EXPECT_TRUE(sent.starts_with(cut.bytes)) << "what was recorded is the run's beginning";
}

TEST_F(RunRecorderTest, AFolderThatCannotBeMadeStopsTheRecordingAndNothingElse)
{
    QFile blocker(folder.filePath(QStringLiteral("taken")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    record(folder.filePath(QStringLiteral("taken/recordings")));
    SourcePeer source(engine.listeningPort());
    stream(source, patternBytes(10 * 1000, 4));
    ASSERT_TRUE(waitFor([&] { return recorder->figures().state == State::Stopped; }));
    EXPECT_TRUE(logged(QtWarningMsg, QStringLiteral("cannot make the folder")));
    EXPECT_TRUE(board.received() == sent);
}

// A limit so small that not even a header fits, as a disk that is full: each run's recording
// stops, and no empty file is left behind for it.
TEST_F(RunRecorderTest, AFullDiskLeavesNoEmptyFile)
{
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    record(folder.path());
    for (int run = 0; run < 2; ++run) {
        SourcePeer source(engine.listeningPort());
        stream(source, patternBytes(1000, 5));
        const long warnings = run + 1;
        ASSERT_TRUE(waitFor([&] {
            return timesLogged(QtWarningMsg, QStringLiteral("recording stopped")) == warnings;
        }));
        source.close();
        ASSERT_TRUE(waitFor([&] { return !engine.isSourceConnected(); }));
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(namesIn(folder.path()), QStringList());
    EXPECT_TRUE(board.received() == sent);
}

// The recordings' folder moved away and a link to another folder put in its place while the
// relay runs: the next run is neither written through the link nor pruned there, and says why.
TEST_F(RunRecorderTest, AFolderSwappedForALinkIsNeitherWrittenNorPruned)
{
    const QString recordings = folder.filePath(QStringLiteral("rec"));
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    makeFile(elsewhere + QStringLiteral("/theirs.tqrec"), 10, 100);
    record(recordings, 1, 0);
    {
        SourcePeer source(engine.listeningPort());
        stream(source, patternBytes(2000, 6));
    }
    ASSERT_TRUE(waitFor([&] { return logged(QtInfoMsg, QStringLiteral("recording ended")); }));
    ASSERT_TRUE(QDir().rename(recordings, recordings + QStringLiteral(".moved")));
    ASSERT_TRUE(QFile::link(elsewhere, recordings));
    {
        SourcePeer source(engine.listeningPort());
        stream(source, patternBytes(2000, 7));
        ASSERT_TRUE(waitFor([&] { return recorder->figures().state == State::Stopped; }));
    }
    EXPECT_TRUE(logged(QtWarningMsg, QStringLiteral("was replaced by a symbolic link")));
    EXPECT_EQ(timesLogged(QtWarningMsg, QStringLiteral("recording stopped")), 1);
    EXPECT_EQ(namesIn(elsewhere), QStringList{QStringLiteral("theirs.tqrec")});
    EXPECT_EQ(namesIn(recordings + QStringLiteral(".moved")).size(), 1);
    EXPECT_TRUE(board.received() == sent);
}

// A file removed while it is written (another relay's retention did it before, or an operator
// does) is noticed at the next sync: the rest of the run goes to a new file, with one warning,
// and the status names the new file and why.
TEST_F(RunRecorderTest, AFileRemovedWhileWrittenIsFollowedByANewOne)
{
    record(folder.path());
    SourcePeer source(engine.listeningPort());
    stream(source, patternBytes(5000, 8));
    ASSERT_TRUE(waitFor([&] { return recorder->figures().state == State::Recording; }));
    const QString removed = recorder->figures().file;
    ASSERT_TRUE(QFile::remove(removed));
    ASSERT_TRUE(waitFor([&] {
        stream(source, patternBytes(100, 9)); // a sync comes only after something was written
        return recorder->figures().file != removed;
    }));
    const std::string tail = patternBytes(20000, 10);
    stream(source, tail);
    const RecordingFigures figures = recorder->figures();
    EXPECT_EQ(figures.state, State::Recording);
    EXPECT_TRUE(figures.lastError.contains(removed + QStringLiteral(" was removed")))
        << figures.lastError.toStdString();
    source.close();
    ASSERT_TRUE(waitFor([&] { return logged(QtInfoMsg, QStringLiteral("recording ended")); }));

    EXPECT_EQ(timesLogged(QtWarningMsg, QStringLiteral("recording goes on in a new file")), 1);
    EXPECT_TRUE(logged(QtInfoMsg, QStringLiteral("recording ended: ") + figures.file));
    EXPECT_EQ(recordings(), QStringList{figures.file});
    const ReadBack after = readBack(figures.file);
    EXPECT_TRUE(after.problem.isEmpty()) << after.problem.toStdString();
    EXPECT_TRUE(after.endedNormally);
    EXPECT_TRUE(after.bytes.ends_with(tail) && sent.ends_with(after.bytes))
        << "the new file holds the rest of the run: " << after.bytes.size() << " bytes";
    EXPECT_TRUE(board.received() == sent);
}

// Old recordings go by age, then the oldest go until the rest fit. Only the relay's own are
// removed: not a foreign file by the same name, a pipe, another user's file, a link, one that
// a relay is writing (it holds a lock on it), nor the file being begun.
TEST(RecordingRetention, RemovesOnlyOwnOldRecordingsOldestFirst)
{
    QTemporaryDir folder;
    const auto path = [&](const char *name) {
        return folder.filePath(QLatin1String(name));
    };
    makeFile(path("a.tqrec"), 40, 1024);      // too old
    makeFile(path("b.tqrec"), 5, 700 * 1024); // the oldest of those kept by age
    makeFile(path("c.tqrec"), 2, 600 * 1024);
    makeFile(path("notes.txt"), 400, 10);
    makeFile(path("notes.tqrec"), 400, 10, false); // not a recording
    makeFile(path("written.tqrec"), 40, 10);
    makeFile(path("new.tqrec"), 0, 0); // being begun
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.tqrec")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("a.tqrec"), path("link.tqrec")));
    QStringList kept{QStringLiteral("c.tqrec"),      QStringLiteral("fifo.tqrec"),
                     QStringLiteral("link.tqrec"),   QStringLiteral("new.tqrec"),
                     QStringLiteral("notes.tqrec"),  QStringLiteral("notes.txt"),
                     QStringLiteral("written.tqrec")};
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        makeFile(path("nobody.tqrec"), 40, 10);
        ASSERT_EQ(::chown(QFile::encodeName(path("nobody.tqrec")).constData(), nobody->pw_uid,
                          nobody->pw_gid),
                  0);
        kept << QStringLiteral("nobody.tqrec");
        kept.sort();
    }
    // As a relay that writes it holds it.
    const UniqueFd written(::open(QFile::encodeName(path("written.tqrec")).constData(), O_RDONLY));
    ASSERT_EQ(::flock(written.get(), LOCK_EX | LOCK_NB), 0);

    RecordingFolder open(folder.path());
    QString error;
    ASSERT_TRUE(open.open(error)) << error.toStdString();
    RecordingRetention::prune(open, RecordingSettings{folder.path(), 30, 1},
                              QStringLiteral("new.tqrec"));
    EXPECT_EQ(namesIn(folder.path()), kept);
}

// Two relays that record to one folder, each with a limit that the other's file passes: each
// one's pruning leaves the file that the other writes, and the writer's end counts the file
// that is there.
TEST(RecordingRetention, ARelaySharingTheFolderLeavesTheFileAnotherWrites)
{
    QTemporaryDir folder;
    const RecordingSettings settings{folder.path(), 0, 1};
    struct Seen
    {
        std::mutex mutex;
        std::vector<RecordingWriter::Report> reports;
        bool has(RecordingWriter::Report::Kind kind)
        {
            const std::lock_guard lock(mutex);
            return std::any_of(reports.begin(), reports.end(),
                               [&](const auto &report) { return report.kind == kind; });
        }
        RecordingWriter::Report last()
        {
            const std::lock_guard lock(mutex);
            return reports.back();
        }
    };
    Seen seenA;
    Seen seenB;
    const auto reporter = [](Seen &seen) {
        return [&seen](const RecordingWriter::Report &report) {
            const std::lock_guard lock(seen.mutex);
            seen.reports.push_back(report);
        };
    };
    RecordingWriter relayB(settings, reporter(seenB));
    const QDateTime start = QDateTime::currentDateTimeUtc();
    relayB.beginRun(start, QStringLiteral("10.0.0.2:5000"), 64 * 1024 * 1024);
    const std::vector<std::uint32_t> sizes(3, 1024 * 1024);
    ASSERT_TRUE(relayB.addChunks(1000, QByteArray(3 * 1024 * 1024, 'b'), sizes));
    ASSERT_TRUE(waitFor([&] { return relayB.fileBytes() > 3 * 1024 * 1024; }));
    {
        RecordingWriter relayA(settings, reporter(seenA));
        relayA.beginRun(start.addSecs(1), QStringLiteral("10.0.0.1:5000"), 64 * 1024 * 1024);
        ASSERT_TRUE(waitFor([&] { return seenA.has(RecordingWriter::Report::Kind::Began); }));
        relayA.endRun(2000);
    }
    relayB.endRun(3000);
    ASSERT_TRUE(waitFor([&] { return seenB.has(RecordingWriter::Report::Kind::Ended); }));
    const RecordingWriter::Report ended = seenB.last();
    EXPECT_EQ(ended.kind, RecordingWriter::Report::Kind::Ended);
    EXPECT_EQ(QFileInfo(ended.file).size(), ended.bytes);
    EXPECT_EQ(namesIn(folder.path()).size(), 2);
}

} // namespace
