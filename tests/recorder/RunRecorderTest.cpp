// The recorder against a real relay on loopback: every run in a file of its own that reads
// back as the source sent it, a recording stopped by a full disk or an unwritable folder while
// the scoreboards get everything, and the folder kept within its retention.

#include "recorder/RunRecorder.h"
#include "recorder/RecordingRetention.h"
#include "recording/RecordingReader.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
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

    void record(const QString &where)
    {
        recorder = std::make_unique<RunRecorder>(engine, RecordingSettings{where, 0, 0});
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

    bool logged(QtMsgType type, const QString &part) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const auto &line) {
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

// Old recordings go by age, then the oldest go until the rest fit; nothing else in the folder
// is touched, nor the file being begun.
TEST(RecordingRetention, RemovesOnlyOldRecordingsOldestFirst)
{
    QTemporaryDir folder;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto make = [&](const QString &name, int daysOld, qint64 bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
        file.flush(); // before the time is set, which a later write would move
        file.setFileTime(now.addDays(-daysOld), QFileDevice::FileModificationTime);
    };
    make(QStringLiteral("a.tqrec"), 40, 1024);      // too old
    make(QStringLiteral("b.tqrec"), 5, 700 * 1024); // the oldest of those kept by age
    make(QStringLiteral("c.tqrec"), 2, 600 * 1024);
    make(QStringLiteral("notes.txt"), 400, 10); // not a recording
    make(QStringLiteral("new.tqrec"), 0, 0);    // being begun
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("notes.txt")),
                            folder.filePath(QStringLiteral("link.tqrec"))));

    RecordingRetention::prune(RecordingSettings{folder.path(), 30, 1},
                              folder.filePath(QStringLiteral("new.tqrec")));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::System, QDir::Name),
              (QStringList{QStringLiteral("c.tqrec"), QStringLiteral("link.tqrec"),
                           QStringLiteral("new.tqrec"), QStringLiteral("notes.txt")}));
}

} // namespace
