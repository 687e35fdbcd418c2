#include "standby/FollowSource.h"
#include "standby/FollowerServer.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString kLoopback = QStringLiteral("127.0.0.1");

// The active relay's side stands in for a relay that dies: its journal is what the standby
// follows, and the standby then takes over with boards and a source of its own.
TEST(FailoverTest, TheStandbyThatTakesOverGoesOnWithTheRunAndFencingClosesEverythingAtOnce)
{
    TestEngine active;
    TestEngine standby;
    QString error;
    RelayConfig activeConfig;
    activeConfig.source = SourceIdentity::Kind::Stream;
    ASSERT_TRUE(active.Apply(activeConfig, error));
    RelayConfig followConfig;
    followConfig.source = SourceIdentity::Kind::Follow;
    ASSERT_TRUE(standby.InitNetwork(error)) << error.toStdString();
    standby.SetListenAfterSource(true); // as the service does
    ASSERT_TRUE(standby.Apply(followConfig, error));

    FollowerServer server(active);
    std::string bad;
    AddressAllowList allow;
    ASSERT_TRUE(allow.parse("127.0.0.1", bad));
    server.setAllow(allow);
    SocketAddress where;
    ASSERT_TRUE(SocketAddress::parse("127.0.0.1", where));
    ASSERT_TRUE(server.listen(where, error));
    FollowSource follow(standby, kLoopback, server.port());
    follow.start();

    SourceSink &sink = active.sourceSink();
    sink.sourceConnected(SourceIdentity{SourceIdentity::Kind::Tcp, QStringLiteral("10.0.0.9:1")});
    sink.beginRun();
    sink.append("abc", 3, false);
    sink.append("def", 3, false);
    sink.forward();
    ASSERT_TRUE(waitFor([&] { return standby.journalBytes() == 6; }));
    const RunIdentity run = standby.currentRun()->identity;
    EXPECT_EQ(run, active.currentRun()->identity);
    EXPECT_EQ(standby.linkState(0), RelayEngine::LinkState::None); // a standby links no board

    // The active is gone; the standby takes over.
    follow.stop();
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

} // namespace
