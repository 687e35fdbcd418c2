// Scoreboards at IPv6 addresses and at host names: linked and fed as IPv4 ones are; a name
// that does not resolve fails with its reason and is tried again like any failed link.

#include "boards/HeldResolver.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using LinkState = RelayEngine::LinkState;

class HostLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        ASSERT_TRUE(engine.Start(loopback::freePort()));
    }

    bool waitForState(int i, LinkState state)
    {
        return waitFor([&] { return engine.linkState(i) == state; }, std::chrono::seconds(30));
    }

    TestEngine engine;
    FailureLog log{engine};
};

// A scoreboard at ::1 and one at a name are linked, replayed and fed like one at 127.0.0.1.
TEST_F(HostLinkTest, ScoreboardsAtIpv6AndAtANameGetTheStream)
{
    ScoreboardPeer ipv6(loopback::listenOnIpv6());
    ScoreboardPeer named;
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(source.send("before,"));
    ASSERT_TRUE(waitFor([&] { return engine.journalBytes() == 7; }));

    engine.ConnectClient(0, QStringLiteral("::1"), ipv6.port());
    engine.ConnectClient(1, QStringLiteral("localhost"), named.port());
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    ASSERT_TRUE(waitForState(1, LinkState::Live));
    ASSERT_TRUE(source.send("after"));
    EXPECT_TRUE(waitFor([&] { return ipv6.received() == "before,after"; }));
    EXPECT_TRUE(waitFor([&] { return named.received() == "before,after"; }));
    EXPECT_EQ(engine.linkAddress(0), QStringLiteral("::1"));
    EXPECT_EQ(engine.linkAddress(1), QStringLiteral("localhost"));
    EXPECT_TRUE(log.failures().empty());
}

// A name the resolver does not know: the link fails with the name and the resolver's reason,
// is tried again after the relink delay, and fails the same way again.
TEST_F(HostLinkTest, NameThatDoesNotResolveFailsWithItsReasonAndIsTriedAgain)
{
    engine.setRelinkDelay(std::chrono::milliseconds(50));
    engine.SetRelink(0, RelayEngine::Relink::Always);
    std::vector<bool> tries; // each try's relink flag
    QObject::connect(&engine, &RelayEngine::linkConnecting,
                     [&tries](int, const QString &, int, bool relink) { tries.push_back(relink); });
    engine.ConnectClient(0, QStringLiteral("no-such-board.invalid"), 9);
    EXPECT_EQ(engine.linkState(0), LinkState::Connecting) << "the lookup blocked the engine";
    ASSERT_TRUE(waitFor([&] { return log.failures().size() >= 2; }));
    for (const RelayFailure &failure : log.failures()) {
        EXPECT_EQ(failure.kind, RelayFailure::Kind::Link);
        EXPECT_TRUE(failure.willRetry);
        EXPECT_TRUE(
            failure.text.startsWith(QStringLiteral("cannot find host no-such-board.invalid: ")))
            << failure.text.toStdString();
        EXPECT_GT(failure.text.size(), 41) << "no reason given";
    }
    ASSERT_GE(tries.size(), 2u);
    EXPECT_FALSE(tries[0]);
    EXPECT_TRUE(tries[1]) << "the second try is the engine's own";
    EXPECT_EQ(engine.scoreboardFigures(0).lastErrorCode, ENOENT);
    engine.UnlinkClient(0);
    EXPECT_EQ(engine.linkState(0), LinkState::None);
}

// A resolver that does not answer: the attempt ends at its connect deadline with that reason,
// the tries that follow wait for the one lookup thread instead of starting more, and once the
// resolver answers the name is linked.
TEST_F(HostLinkTest, LookupThatDoesNotAnswerEndsWithTheAttemptAndHoldsOneThread)
{
    const auto held = std::make_shared<HeldResolver>();
    engine.core().slot(0).findChild<HostLookup *>()->setResolver(resolverOf(held));
    engine.setLinkTimeouts(std::chrono::milliseconds(300));
    engine.setRelinkDelay(std::chrono::milliseconds(50));
    engine.SetRelink(0, RelayEngine::Relink::Always);
    ScoreboardPeer board(loopback::listenOnIpv6());
    engine.ConnectClient(0, QStringLiteral("board-a.example"), board.port());

    ASSERT_TRUE(waitFor([&] { return log.failures().size() >= 3; }));
    for (const RelayFailure &failure : log.failures()) {
        EXPECT_EQ(failure.text,
                  QStringLiteral("cannot find host board-a.example: no answer within 0.3 s"));
        EXPECT_TRUE(failure.willRetry);
    }
    EXPECT_EQ(engine.scoreboardFigures(0).lastErrorCode, ETIMEDOUT);
    EXPECT_EQ(held->callsUnderWay(), 1);
    EXPECT_EQ(held->mostAtOnce(), 1) << "a lookup thread was started beside the one that hangs";

    held->release();
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(source.send("late"));
    EXPECT_TRUE(waitFor([&] { return board.received() == "late"; }));
}

// A slow lookup is the connect's time, not the replay's: a board linked after its name took
// 400 ms to resolve says so, and its replay took only what the replay took.
TEST_F(HostLinkTest, SlowLookupIsToldApartFromTheReplay)
{
    const auto held = std::make_shared<HeldResolver>();
    engine.core().slot(0).findChild<HostLookup *>()->setResolver(resolverOf(held));
    ScoreboardPeer board(loopback::listenOnIpv6());
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(source.send(patternBytes(4851, 1)));
    ASSERT_TRUE(waitFor([&] { return engine.journalBytes() == 4851; }));
    qint64 replayed = -1;
    qint64 replayMs = -1;
    qint64 connectMs = -1;
    QObject::connect(&engine, &RelayEngine::linkEstablished,
                     [&](int, qint64 bytes, qint64 milliseconds, qint64 connectMilliseconds) {
                         replayed = bytes;
                         replayMs = milliseconds;
                         connectMs = connectMilliseconds;
                     });
    engine.ConnectClient(0, QStringLiteral("board-a.example"), board.port());
    ASSERT_TRUE(waitFor([&] { return held->callsUnderWay() == 1; }));
    const auto heldAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return std::chrono::steady_clock::now() - heldAt > 400ms; }));
    held->release();
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    EXPECT_EQ(replayed, 4851);
    EXPECT_GE(connectMs, 400);
    EXPECT_LT(replayMs, connectMs) << "the lookup was counted as replay";
}

// Texts that are no scoreboard's, in either family or as a name, are refused before any
// connect with the same report as a wrong IPv4 address.
TEST_F(HostLinkTest, AddressThatIsNoScoreboardsIsRefusedInEveryFamily)
{
    const char *addresses[kClientCount] = {"::", "ff02::1", "fe80::1%lo", "board_a",
                                           "192.168.1.300"};
    for (int i = 0; i < kClientCount; ++i) {
        engine.ConnectClient(i, QString::fromLatin1(addresses[i]), 9);
        EXPECT_EQ(engine.linkState(i), LinkState::None) << addresses[i];
    }
    ASSERT_EQ(log.failures().size(), static_cast<std::size_t>(kClientCount));
    for (const RelayFailure &failure : log.failures()) {
        EXPECT_EQ(failure.text, QStringLiteral("Wrang IP address!\r\nError = 22."))
            << addresses[failure.slot];
    }
}

// A connect refused at ::1 ends the attempt with the program's text and the system's number,
// as one at an IPv4 address does.
TEST_F(HostLinkTest, RefusedIpv6ConnectIsReportedAsAnIpv4One)
{
    const int port = loopback::localPort(loopback::listenOnIpv6().get());
    engine.ConnectClient(0, QStringLiteral("::1"), port);
    ASSERT_TRUE(waitFor([&] { return !log.failures().empty(); }));
    EXPECT_EQ(log.failures()[0].text,
              QStringLiteral("Can't connect to specified IP & port!\r\nError = 111."));
}

} // namespace
