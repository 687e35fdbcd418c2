// The source read from a serial line (a pseudo-terminal pair of socat's): its bytes reach the
// scoreboards; a run begins with the first bytes after the line opened, and after a silence
// longer than the quiet time when there is one; a line that goes and comes back is opened
// again, and what it sends then begins a new run.

#include "engine/SerialSource.h"
#include "support/Peers.h"
#include "support/PtyPair.h"
#include "support/RunEventsFor.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

class SerialSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.setRelinkDelay(200ms);
        RelayConfig config;
        config.source = SourceIdentity::Kind::Serial;
        config.scoreboards = {{QStringLiteral("127.0.0.1"), board.port(), true}};
        QString error;
        ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
    }

    TestEngine engine{kClientCount};
    ScoreboardPeer board;
    PtyPair pty;
};

TEST_F(SerialSourceTest, BytesReachTheScoreboardsInOneRunWithoutAQuietTime)
{
    SerialSource source(engine, pty.boardEnd(), SerialLineSettings{}, 0ms);
    source.start();
    ASSERT_TRUE(source.isOpen());
    ASSERT_TRUE(pty.write("first,"));
    ASSERT_TRUE(waitFor([&] { return board.received() == "first,"; }));
    runEventsFor(300ms);
    ASSERT_TRUE(pty.write("second"));
    ASSERT_TRUE(waitFor([&] { return board.received() == "first,second"; }));
    EXPECT_EQ(source.runs(), 1);
    EXPECT_EQ(source.bytesRead(), 12);
    EXPECT_EQ(engine.journalBytes(), 12);
}

TEST_F(SerialSourceTest, SilenceLongerThanTheQuietTimeBeginsANewRun)
{
    SerialSource source(engine, pty.boardEnd(), SerialLineSettings{}, 200ms);
    source.start();
    ASSERT_TRUE(pty.write("first,"));
    ASSERT_TRUE(waitFor([&] { return board.received() == "first,"; }));
    runEventsFor(500ms);
    ASSERT_TRUE(pty.write("second"));
    ASSERT_TRUE(waitFor([&] { return board.received() == "first,second"; }));
    EXPECT_EQ(source.runs(), 2);
    EXPECT_EQ(engine.journalBytes(), 6) << "the new run did not start a fresh journal";
}

TEST_F(SerialSourceTest, LineThatComesBackIsOpenedAgainAndBeginsANewRun)
{
    SerialSource source(engine, pty.boardEnd(), SerialLineSettings{}, 0ms);
    source.start();
    ASSERT_TRUE(pty.write("before,"));
    ASSERT_TRUE(waitFor([&] { return board.received() == "before,"; }));
    EXPECT_EQ(engine.sourceFigures().state, SourceFigures::State::Connected);
    pty.remove();
    ASSERT_TRUE(waitFor([&] { return !source.isOpen(); })) << "the line's end went unnoticed";
    EXPECT_EQ(engine.sourceFigures().state, SourceFigures::State::Lost);
    EXPECT_TRUE(engine.sourceFigures().lastFailure.contains(pty.boardEnd()))
        << "the relay's health does not show the line away";
    EXPECT_TRUE(engine.sourceFigures().lastFailure.endsWith(QStringLiteral("the device went away")))
        << engine.sourceFigures().lastFailure.toStdString();
    ASSERT_TRUE(pty.make());
    ASSERT_TRUE(waitFor([&] { return source.isOpen(); }, 30s));
    EXPECT_EQ(engine.sourceFigures().state, SourceFigures::State::Connected);
    ASSERT_TRUE(pty.write("after"));
    ASSERT_TRUE(waitFor([&] { return board.received() == "before,after"; }));
    EXPECT_EQ(source.runs(), 2);
    EXPECT_EQ(engine.journalBytes(), 5);
}

} // namespace
