// Relinking: scoreboards that go away and come back are linked again with the whole journal,
// as long as their observer wants them, and the source closing can leave the server listening.

#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/RunEventsFor.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using LinkState = RelayEngine::LinkState;
using Relink = RelayEngine::Relink;
const QString kLoopback = QStringLiteral("127.0.0.1");

class LinkRetryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        ASSERT_TRUE(engine.Start(loopback::freePort()));
        engine.setRelinkDelay(std::chrono::milliseconds(200));
        QObject::connect(&engine, &RelayEngine::linkEstablished, &engine,
                         [this](int i, qint64 bytes, qint64) {
                             linked.push_back({i, bytes});
                         });
        QObject::connect(&engine, &RelayEngine::linkDied, &engine,
                         [this](int i, int, bool relinking) {
                             died.push_back({i, relinking});
                         });
    }

    bool waitForState(int i, LinkState state)
    {
        return waitFor([&] { return engine.linkState(i) == state; });
    }
    // Sends data from source and waits until the journal holds total bytes.
    void send(SourcePeer &source, const std::string &data, std::size_t total)
    {
        ASSERT_TRUE(source.send(data));
        ASSERT_TRUE(waitFor([&] { return engine.journalBytes() == qint64(total); }));
    }

    TestEngine engine;
    FailureLog log{engine};
    std::vector<std::pair<int, qint64>> linked; // slot, bytes replayed
    std::vector<std::pair<int, bool>> died;     // slot, relinking
};

// A live scoreboard that is killed is tried again until it is back where it was, then gets
// the whole journal and the stream; nothing of it is a failure for the operator to answer.
TEST_F(LinkRetryTest, LiveScoreboardKilledAndRestartedIsRelinkedWithTheWholeJournal)
{
    engine.SetRelink(0, Relink::AfterLive);
    auto scoreboard = std::make_unique<ScoreboardPeer>();
    const int port = scoreboard->port();
    engine.ConnectClient(0, kLoopback, port);
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(waitFor([&] { return engine.isSourceConnected(); }));
    const std::string before = patternBytes(5000, 1);
    send(source, before, before.size());
    ASSERT_TRUE(waitFor([&] { return scoreboard->receivedSize() == before.size(); }));

    scoreboard.reset();
    std::string sent = before;
    // The relay notices at a send that the scoreboard is gone.
    ASSERT_TRUE(waitFor([&] {
        const std::string more = patternBytes(100, static_cast<unsigned>(sent.size()));
        sent += more;
        source.send(more);
        return !died.empty();
    }));
    EXPECT_EQ(died[0], std::make_pair(0, true));
    EXPECT_EQ(engine.linkState(0), LinkState::Connecting);
    ASSERT_TRUE(waitFor([&] { return engine.journalBytes() == qint64(sent.size()); }));
    // Tries that find nobody listening are made and fail quietly.
    ASSERT_TRUE(waitFor([&] { return !log.failures().empty(); }));

    scoreboard = std::make_unique<ScoreboardPeer>(port);
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    const std::string after = patternBytes(3000, 99);
    send(source, after, sent.size() + after.size());
    sent += after;
    ASSERT_TRUE(waitFor([&] { return scoreboard->receivedSize() == sent.size(); }));
    EXPECT_TRUE(scoreboard->received() == sent) << "a full replay, then the stream";
    ASSERT_EQ(linked.size(), 2u);
    EXPECT_EQ(linked[1].first, 0);
    EXPECT_EQ(linked[1].second, qint64(sent.size() - after.size())) << "bytes replayed";
    for (const RelayFailure &failure : log.failures()) {
        EXPECT_TRUE(failure.willRetry);
        EXPECT_EQ(failure.slot, 0);
    }
}

// What each mode does with a first connect that fails, and with a live link that dies.
TEST_F(LinkRetryTest, EachModeRelinksWhatItShould)
{
    struct Case
    {
        Relink mode;
        bool firstFailureRetried;
        bool deathRetried;
    };
    const Case cases[] = {
        {Relink::Never, false, false},
        {Relink::AfterLive, false, true},
        {Relink::Always, true, true},
    };
    int slot = 0;
    std::vector<std::unique_ptr<ScoreboardPeer>> peers;
    for (const Case &c : cases) {
        SCOPED_TRACE(slot);
        engine.SetRelink(slot, c.mode);
        const int free = loopback::freePort();
        engine.ConnectClient(slot, kLoopback, free);
        ASSERT_TRUE(waitFor([&] { return log.failures().size() == std::size_t(slot) + 1; }));
        EXPECT_EQ(log.failures().back().willRetry, c.firstFailureRetried);
        EXPECT_EQ(engine.isRelinkPending(slot), c.firstFailureRetried);
        if (c.firstFailureRetried) {
            // The try after the pause finds the scoreboard there.
            peers.push_back(std::make_unique<ScoreboardPeer>(free));
            EXPECT_TRUE(waitForState(slot, LinkState::Live));
        } else {
            peers.push_back(std::make_unique<ScoreboardPeer>());
            engine.ConnectClient(slot, kLoopback, peers.back()->port());
            EXPECT_TRUE(waitForState(slot, LinkState::Live));
        }
        ++slot;
    }
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(waitFor([&] { return engine.isSourceConnected(); }));
    for (auto &peer : peers) {
        peer->resetConnection();
    }
    ASSERT_TRUE(waitFor([&] {
        source.send("x");
        return died.size() == 3;
    }));
    std::sort(died.begin(), died.end());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(died[std::size_t(i)].second, cases[i].deathRetried);
        if (cases[i].deathRetried) {
            EXPECT_TRUE(waitForState(i, LinkState::Live)) << "the scoreboard still listens";
        } else {
            EXPECT_EQ(engine.linkState(i), LinkState::None);
        }
    }
}

// Unlinking a slot that waits for its next try calls the try off and says so; Stop does too.
TEST_F(LinkRetryTest, UnlinkAndStopCallOffAPendingTry)
{
    QStringList unlinked;
    QObject::connect(&engine, &RelayEngine::linkUnlinked, &engine,
                     [&](int i) { unlinked << QString::number(i); });
    engine.SetRelink(0, Relink::Always);
    engine.SetRelink(1, Relink::Always);
    const int free = loopback::freePort();
    engine.ConnectClient(0, kLoopback, free);
    engine.ConnectClient(1, kLoopback, free);
    ASSERT_TRUE(waitFor([&] { return engine.isRelinkPending(0) && engine.isRelinkPending(1); }));
    engine.UnlinkClient(0);
    EXPECT_EQ(engine.linkState(0), LinkState::None);
    EXPECT_EQ(unlinked, QStringList{QStringLiteral("0")});
    engine.Stop();
    EXPECT_EQ(engine.linkState(1), LinkState::None);

    ScoreboardPeer scoreboard(free);
    ASSERT_TRUE(engine.Start(loopback::freePort()));
    // Three of the relink delays: a try that outlived its slot would have come by now.
    runEventsFor(std::chrono::milliseconds(600));
    EXPECT_EQ(scoreboard.connections(), 0) << "no try outlived its slot's end";
}

// Told to listen on, the engine keeps the server and the journal when the source closes, and
// takes the next connection; the window's engine stops and reports it.
TEST_F(LinkRetryTest, SourceClosingLeavesTheServerListeningWhenAsked)
{
    int closed = 0;
    QObject::connect(&engine, &RelayEngine::sourceClosed, &engine, [&] { ++closed; });
    engine.SetListenAfterSource(true);
    {
        SourcePeer source(engine.listeningPort());
        ASSERT_TRUE(waitFor([&] { return engine.isSourceConnected(); }));
        send(source, "first", 5);
    }
    ASSERT_TRUE(waitFor([&] { return closed == 1; }));
    EXPECT_TRUE(engine.isRunning());
    EXPECT_EQ(engine.journalBytes(), 5) << "kept for late scoreboards";
    EXPECT_TRUE(log.failures().empty());

    SourcePeer next(engine.listeningPort());
    ASSERT_TRUE(waitFor([&] { return engine.isSourceConnected(); }));
    send(next, "second!", 7);

    engine.SetListenAfterSource(false);
    next.close();
    ASSERT_TRUE(waitFor([&] { return closed == 2; }));
    EXPECT_FALSE(engine.isRunning());
    ASSERT_TRUE(waitFor([&] { return log.failures().size() == 1; }));
    EXPECT_EQ(log.failures()[0].kind, RelayFailure::Kind::SourceLost);
}

} // namespace
