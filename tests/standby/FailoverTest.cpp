#include "recorder/RunRecorder.h"
#include "recording/RecordingReader.h"
#include "standby/FollowSource.h"
#include "standby/FollowerServer.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

using namespace std::chrono_literals;

const QString kLoopback = QStringLiteral("127.0.0.1");

// The chunks' bytes that a recording holds, or what is wrong with it.
std::string recorded(const QString &path)
{
    QString error;
    std::optional<RecordingReader> reader = RecordingReader::open(path, error);
    if (!reader) {
        return "unreadable: " + error.toStdString();
    }
    std::string bytes;
    for (;;) {
        const RecordingReader::Step step = reader->next();
        switch (step.kind) {
        case RecordingReader::StepKind::Chunk:
            bytes.append(step.payload.data(), static_cast<std::size_t>(step.payload.size()));
            continue;
        case RecordingReader::StepKind::End:
            continue;
        case RecordingReader::StepKind::FileEnd:
            return bytes;
        default:
            return bytes + " then: " + step.problem.toStdString();
        }
    }
}

// The active relay's side stands in for a relay that dies: its journal is what the standby
// follows, and the standby then takes over with boards and a source of its own.
class FailoverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RelayConfig activeConfig;
        activeConfig.source = SourceIdentity::Kind::Stream;
        ASSERT_TRUE(active.Apply(activeConfig, error));
        RelayConfig followConfig;
        followConfig.source = SourceIdentity::Kind::Follow;
        ASSERT_TRUE(standby.InitNetwork(error)) << error.toStdString();
        standby.SetListenAfterSource(true); // as the service does
        ASSERT_TRUE(standby.Apply(followConfig, error));
        std::string bad;
        AddressAllowList allow;
        ASSERT_TRUE(allow.parse("127.0.0.1", bad));
        server.setAllow(allow);
        SocketAddress where;
        ASSERT_TRUE(SocketAddress::parse("127.0.0.1", where));
        ASSERT_TRUE(server.listen(where, error));
    }

    // The standby follows the active, whose run begins with "abc" and "def".
    void followTheRun()
    {
        follow = std::make_unique<FollowSource>(standby, kLoopback, server.port());
        follow->start();
        sink.sourceConnected(
            SourceIdentity{SourceIdentity::Kind::Tcp, QStringLiteral("10.0.0.9:1")});
        sink.beginRun();
        sink.append("abc", 3, false);
        sink.append("def", 3, false);
        sink.forward();
        ASSERT_TRUE(waitFor([&] { return standby.journalBytes() == 6; }));
    }

    TestEngine active;
    TestEngine standby;
    FollowerServer server{active};
    SourceSink &sink = active.sourceSink();
    std::unique_ptr<FollowSource> follow;
    QString error;
};

TEST_F(FailoverTest, TheStandbyThatTakesOverGoesOnWithTheRunAndFencingClosesEverythingAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(followTheRun());
    const RunIdentity run = standby.currentRun()->identity;
    EXPECT_EQ(run, active.currentRun()->identity);
    EXPECT_EQ(standby.linkState(0), RelayEngine::LinkState::None); // a standby links no board

    // The active is gone; the standby takes over.
    follow->stop();
    ScoreboardPeer board;
    RelayConfig config;
    config.port = loopback::freePort();
    config.listenAddress = kLoopback;
    config.scoreboards = {ScoreboardTarget{kLoopback, board.port(), true}};
    ASSERT_TRUE(standby.TakeOver(config, error)) << error.toStdString();
    EXPECT_EQ(standby.listeningPort(), config.port);
    EXPECT_TRUE(waitFor([&] { return board.received() == "abcdef"; }));

    // The source's next connection goes on with the run: no new run, nothing cleared.
    SourcePeer source(config.port);
    ASSERT_TRUE(source.send("ghi"));
    EXPECT_TRUE(waitFor([&] { return board.received() == "abcdefghi"; }));
    EXPECT_EQ(standby.currentRun()->identity, run);
    EXPECT_EQ(standby.journal().endOffset() - standby.currentRun()->base, 9);
    // A later connection of the source is a new run again, as on any relay.
    source.close();
    ASSERT_TRUE(waitFor([&] { return !standby.isSourceConnected(); }));
    SourcePeer next(config.port);
    ASSERT_TRUE(next.send("new"));
    ASSERT_TRUE(waitFor([&] { return board.received() == "abcdefghinew"; }));
    EXPECT_NE(standby.currentRun()->identity, run);

    // The address has gone: the boards and the source are closed at once, the journal stays.
    const auto fenced = std::chrono::steady_clock::now();
    standby.Fence(SourceIdentity::Kind::Follow);
    EXPECT_TRUE(waitFor([&] { return board.closedByRelay(); }, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - fenced, 100ms);
    EXPECT_TRUE(next.closedByRelay(1000));
    EXPECT_EQ(standby.listeningPort(), 0);
    EXPECT_EQ(standby.linkState(0), RelayEngine::LinkState::None);
    EXPECT_EQ(standby.journalBytes(), 3);
}

// The standby records the run it follows and, once it has taken over, goes on in the same file:
// its recording holds the whole run. Fenced, it follows the same run again from its start; that
// goes to a file of its own beside the first, with one warning, and the recording goes on.
TEST_F(FailoverTest, TheStandbysRecordingHoldsTheWholeRunThroughTakeoverAndFollowingAgain)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::vector<std::pair<QtMsgType, QString>> lines;
    auto recorder = std::make_unique<RunRecorder>(standby, RecordingSettings{folder.path(), 0, 0});
    QObject::connect(recorder.get(), &RunRecorder::reported,
                     [&](QtMsgType type, const QString &line) {
                         lines.push_back({type, line});
                     });
    recorder->start();

    ASSERT_NO_FATAL_FAILURE(followTheRun());

    follow->stop();
    RelayConfig config;
    config.port = loopback::freePort();
    config.listenAddress = kLoopback;
    ASSERT_TRUE(standby.TakeOver(config, error)) << error.toStdString();
    SourcePeer source(config.port);
    ASSERT_TRUE(source.send("ghi"));
    ASSERT_TRUE(waitFor([&] { return standby.journalBytes() == 9; }));
    // The writer's thread names the file once it has made it: only then is there a first.
    ASSERT_TRUE(waitFor([&] { return !recorder->figures().file.isEmpty(); }));
    const QString first = recorder->figures().file;

    // The address has gone: it follows the active again, which went on meanwhile.
    standby.Fence(SourceIdentity::Kind::Follow);
    sink.append("jkl", 3, false);
    sink.forward();
    follow->start(true);
    ASSERT_TRUE(
        waitFor([&] { return standby.journalBytes() == 9 && recorder->figures().file != first; }));
    const QString second = recorder->figures().file;
    recorder.reset(); // writes what waits

    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.tqrec")}, QDir::Files).size(), 2);
    EXPECT_EQ(recorded(first), "abcdefghi");
    EXPECT_EQ(recorded(second), "abcdefjkl");
    const auto warnings = std::count_if(
        lines.begin(), lines.end(), [](const auto &line) { return line.first == QtWarningMsg; });
    EXPECT_EQ(warnings, 1);
    const auto warned = std::find_if(lines.begin(), lines.end(),
                                     [](const auto &line) { return line.first == QtWarningMsg; });
    ASSERT_NE(warned, lines.end());
    EXPECT_TRUE(warned->second.contains(QStringLiteral("recording goes on in a new file")) &&
                warned->second.contains(second))
        << warned->second.toStdString();
}

} // namespace
