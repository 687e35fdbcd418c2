// Scoreboards on serial lines, with socat's pseudo-terminal pairs as the lines: the run
// replayed and then the live stream, byte for byte, at either speed; a line that takes its
// bytes slowly beside a TCP scoreboard that takes them at once; and a line whose device goes
// and comes back, opened again and replayed the whole run.

#include "boards/SerialLineSettings.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/PtyPair.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using LinkState = RelayEngine::LinkState;

class SerialScoreboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        ASSERT_TRUE(engine.Start(loopback::freePort()));
    }

    SerialLineSettings line(int speed) const
    {
        SerialLineSettings settings;
        settings.speed = speed;
        return settings;
    }

    // Sends piece and waits until the journal holds it.
    bool sendAndKeep(SourcePeer &source, const std::string &piece)
    {
        const std::int64_t before = engine.journalBytes();
        return source.send(piece) && waitFor([&] {
                   return engine.journalBytes() == before + std::int64_t(piece.size());
               });
    }

    bool readAll(PtyPair &pty, const std::string &expected)
    {
        return waitFor(
            [&] {
                pty.poll();
                return pty.received().size() >= expected.size();
            },
            std::chrono::seconds(60));
    }

    TestEngine engine;
    FailureLog log{engine};
};

class SerialSpeedTest : public SerialScoreboardTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(SerialSpeedTest, GetsTheRunReplayedThenLiveByteForByte)
{
    PtyPair pty;
    SourcePeer source(engine.listeningPort());
    const std::string replayed = patternBytes(20000, 1);
    const std::string live = patternBytes(9000, 2);
    ASSERT_TRUE(sendAndKeep(source, replayed));

    engine.ConnectClient(0, BoardTarget{QStringLiteral("serial:") + pty.boardEnd(), 0,
                                        line(GetParam()).text(), ReplayPolicy::run()});
    ASSERT_TRUE(readAll(pty, replayed));
    ASSERT_TRUE(waitFor([&] { return engine.linkState(0) == LinkState::Live; }));
    ASSERT_TRUE(sendAndKeep(source, live));
    ASSERT_TRUE(readAll(pty, replayed + live));
    EXPECT_EQ(pty.received(), replayed + live) << "lost, doubled or out of order";
    EXPECT_TRUE(waitFor([&] {
        return engine.scoreboardFigures(0).bytesSent == std::int64_t(replayed.size() + live.size());
    }));
    EXPECT_EQ(engine.scoreboardFigures(0).bytesReplayed, std::int64_t(replayed.size()));
    EXPECT_TRUE(log.failures().empty());
}

INSTANTIATE_TEST_SUITE_P(Speeds, SerialSpeedTest, ::testing::Values(9600, 115200));

// The board does not read for a while: the TCP scoreboard beside it gets the whole stream at
// once, while the line has taken only what its buffers hold; then the board reads, and the line
// gets it all too, in order.
TEST_F(SerialScoreboardTest, SlowLineHoldsUpNoTcpScoreboard)
{
    PtyPair pty;
    ScoreboardPeer tcp;
    SourcePeer source(engine.listeningPort());
    engine.ConnectClient(
        0, BoardTarget{QStringLiteral("serial:") + pty.boardEnd(), 0, line(9600).text()});
    engine.ConnectClient(1, QStringLiteral("127.0.0.1"), tcp.port());
    ASSERT_TRUE(waitFor([&] {
        return engine.linkState(0) == LinkState::Live && engine.linkState(1) == LinkState::Live;
    }));
    std::string stream;
    for (unsigned i = 0; i < 64; ++i) {
        const std::string piece = patternBytes(8192, i);
        stream += piece;
        ASSERT_TRUE(sendAndKeep(source, piece));
    }
    ASSERT_TRUE(waitFor([&] { return tcp.receivedSize() == stream.size(); }));
    EXPECT_EQ(tcp.received(), stream);
    EXPECT_LT(engine.scoreboardFigures(0).bytesSent, std::int64_t(stream.size()))
        << "the line took all at once: nothing held it";
    EXPECT_EQ(engine.linkState(0), LinkState::Live);
    ASSERT_TRUE(readAll(pty, stream));
    EXPECT_EQ(pty.received(), stream);
    EXPECT_TRUE(log.failures().empty());
}

// The device goes (socat ends: both terminals and their paths are gone) while the line is
// idle: the slot notices, and once the device is back it is opened again within the retry and
// replayed the whole run before the live stream goes on.
TEST_F(SerialScoreboardTest, DeviceThatComesBackIsOpenedAgainAndReplayed)
{
    engine.setRelinkDelay(std::chrono::milliseconds(300));
    engine.SetRelink(0, RelayEngine::Relink::Always);
    PtyPair pty;
    SourcePeer source(engine.listeningPort());
    const std::string before = patternBytes(3000, 1);
    ASSERT_TRUE(sendAndKeep(source, before));
    engine.ConnectClient(0, BoardTarget{QStringLiteral("serial:") + pty.boardEnd(), 0,
                                        line(115200).text(), ReplayPolicy::run()});
    ASSERT_TRUE(readAll(pty, before));

    pty.remove();
    ASSERT_TRUE(waitFor([&] { return engine.linkState(0) != LinkState::Live; }))
        << "the line's end went unnoticed";
    EXPECT_EQ(engine.scoreboardFigures(0).lastError,
              QStringLiteral("serial line %1: the device went away").arg(pty.boardEnd()));
    pty.clearReceived();
    ASSERT_TRUE(pty.make());
    ASSERT_TRUE(
        waitFor([&] { return engine.linkState(0) == LinkState::Live; }, std::chrono::seconds(30)));
    const std::string after = patternBytes(2000, 2);
    ASSERT_TRUE(sendAndKeep(source, after));
    ASSERT_TRUE(readAll(pty, before + after));
    EXPECT_EQ(pty.received(), before + after) << "not replayed from the run's start";
    EXPECT_GE(engine.scoreboardFigures(0).relinks, 1);
}

// A line whose far end takes nothing (the board holds it, as flow control does) is given up
// after the stall time as held, in those words, not as a connection that timed out.
TEST_F(SerialScoreboardTest, HeldLineIsGivenUpAsHeld)
{
    engine.setLinkTimeouts(std::chrono::milliseconds(500));
    PtyPair pty;
    SourcePeer source(engine.listeningPort());
    QString why;
    QObject::connect(&engine, &RelayEngine::linkDied,
                     [&](int, int, bool, const QString &reason) { why = reason; });
    engine.ConnectClient(
        0, BoardTarget{QStringLiteral("serial:") + pty.boardEnd(), 0, line(115200).text()});
    ASSERT_TRUE(waitFor([&] { return engine.linkState(0) == LinkState::Live; }));
    // More than the terminals' buffers hold, and the test's end never reads.
    for (unsigned i = 0; i < 64; ++i) {
        ASSERT_TRUE(sendAndKeep(source, patternBytes(8192, i)));
    }
    ASSERT_TRUE(waitFor([&] { return !why.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(why, QStringLiteral("the line takes nothing: flow control holds it"));
    EXPECT_EQ(engine.scoreboardFigures(0).lastError, why);
}

// A device that is not there fails the link with its name, and is tried again.
TEST_F(SerialScoreboardTest, DeviceThatIsNotThereFailsWithItsName)
{
    engine.ConnectClient(
        0, BoardTarget{QStringLiteral("serial:/dev/tresqual-no-such-line"), 0, line(9600).text()});
    ASSERT_EQ(log.failures().size(), 1u);
    EXPECT_TRUE(log.failures()[0].text.contains(QStringLiteral("/dev/tresqual-no-such-line")))
        << log.failures()[0].text.toStdString();
    EXPECT_EQ(engine.scoreboardFigures(0).lastErrorCode, ENOENT);
}

} // namespace
