// Boards that connect in (BoardListen): each a reader of the journal of its own, let in by the
// allow-list and the limit, cut when it falls too far behind, while the others go on.

#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/PullClients.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

AddressAllowList allowList(const std::string &text)
{
    AddressAllowList list;
    std::string bad;
    EXPECT_TRUE(list.parse(text, bad)) << bad;
    return list;
}

class BoardDoorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        config.port = loopback::freePort();
        config.listenAddress = QStringLiteral("127.0.0.1");
        config.boardListen = QStringLiteral("127.0.0.1:%1").arg(loopback::freePort());
        config.boardAllow = allowList("127.0.0.1");
        QObject::connect(&engine, &RelayEngine::boardClientRefused, &engine,
                         [this](const QString &, const QString &, const QString &why) {
                             refusals.push_back(why);
                         });
        QObject::connect(
            &engine, &RelayEngine::boardClientGone, &engine,
            [this](const QString &, const QString &, const QString &why) { gone.push_back(why); });
    }

    void apply()
    {
        QString error;
        ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
    }
    int doorPort() const { return engine.boardDoor().port(); }
    // Sends data from the source and waits until the journal has it all.
    void sendFromSource(SourcePeer &source, const std::string &data)
    {
        const std::int64_t before = engine.journalBytes();
        ASSERT_TRUE(source.send(data));
        ASSERT_TRUE(waitFor([&] {
            return engine.journalBytes() == before + static_cast<std::int64_t>(data.size());
        }));
    }
    bool waitForClients(int count)
    {
        return waitFor([&] { return engine.boardDoor().clientCount() == count; });
    }

    TestEngine engine;
    RelayConfig config;
    std::vector<QString> refusals;
    std::vector<QString> gone;
};

// A client there from the start and one that joins late both get the whole run, byte for byte,
// then the live stream; what a client sends back is read and dropped.
TEST_F(BoardDoorTest, EveryClientGetsTheWholeRunThenTheLiveStream)
{
    apply();
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(source.connected());
    PullClients clients;
    ASSERT_EQ(clients.connect(doorPort(), 1), 1);
    ASSERT_TRUE(waitForClients(1));

    const std::string first = patternBytes(300000, 1);
    sendFromSource(source, first);
    ASSERT_TRUE(clients.send(0, "hello relay"));
    ASSERT_EQ(clients.connect(doorPort(), 1), 1);
    ASSERT_TRUE(waitForClients(2));
    const std::string second = patternBytes(200000, 2);
    sendFromSource(source, second);

    const std::string all = first + second;
    ASSERT_TRUE(waitFor([&] {
        return clients.received(0) == static_cast<std::int64_t>(all.size()) &&
               clients.received(1) == static_cast<std::int64_t>(all.size());
    })) << clients.received(0)
        << " " << clients.received(1);
    EXPECT_EQ(clients.sha256(0), PullClients::sha256Of(all));
    EXPECT_EQ(clients.sha256(1), PullClients::sha256Of(all));

    const std::vector<ClientFigures> shown = engine.boardDoor().clients();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].bytesSent, static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(shown[0].secondsBehind, 0);
    EXPECT_TRUE(shown[0].peer.startsWith(QStringLiteral("127.0.0.1:")));
    EXPECT_EQ(engine.boardDoor().totals().accepted, 2);
    EXPECT_EQ(engine.boardDoor().totals().bytesSent, 2 * static_cast<std::int64_t>(all.size()));
    EXPECT_FALSE(clients.closed(0));
}

// A client that joins late is sent the past that BoardReplay says, then the live stream.
TEST_F(BoardDoorTest, LateClientGetsThePastItsPolicySays)
{
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "run");
        engine.Stop();
        config.boardReplay = live ? ReplayPolicy::live() : ReplayPolicy::run();
        apply();
        SourcePeer source(engine.listeningPort());
        ASSERT_TRUE(source.connected());
        const std::string before = patternBytes(50000, 8);
        sendFromSource(source, before);
        PullClients clients;
        ASSERT_EQ(clients.connect(doorPort(), 1), 1);
        ASSERT_TRUE(waitForClients(1));
        const std::string after = patternBytes(30000, 9);
        sendFromSource(source, after);
        const std::string wanted = live ? after : before + after;
        ASSERT_TRUE(waitFor(
            [&] { return clients.received(0) == static_cast<std::int64_t>(wanted.size()); }));
        EXPECT_EQ(clients.sha256(0), PullClients::sha256Of(wanted));
    }
}

// Who is turned away, and why: an address not on the list, everyone with an empty list, and
// the one beyond the limit; those let in before stay.
TEST_F(BoardDoorTest, RefusesWhatTheAllowListAndTheLimitDoNotLetIn)
{
    struct Case
    {
        const char *allow;
        int limit;
        int connecting;
        int letIn;
        const char *why;
    };
    for (const Case &c :
         {Case{"10.0.0.0/8", 4, 1, 0, "not allowed"}, Case{nullptr, 4, 1, 0, "not allowed"},
          Case{"127.0.0.0/8", 2, 3, 2, "full"}}) {
        SCOPED_TRACE(c.why);
        engine.Stop();
        refusals.clear();
        config.boardAllow = c.allow ? allowList(c.allow) : AddressAllowList::nobody();
        config.boardLimit = c.limit;
        apply();
        PullClients clients;
        ASSERT_EQ(clients.connect(doorPort(), c.connecting), c.connecting);
        ASSERT_TRUE(
            waitFor([&] { return static_cast<int>(refusals.size()) == c.connecting - c.letIn; }));
        ASSERT_TRUE(waitForClients(c.letIn));
        EXPECT_EQ(refusals.back(), QLatin1String(c.why));
        ASSERT_TRUE(waitFor([&] { return clients.closed(c.connecting - 1); }));
        for (int k = 0; k < c.letIn; ++k) {
            EXPECT_FALSE(clients.closed(k));
        }
    }
}

// A client that stops reading is cut once it is behind by more than the door's limit, or the
// journal's, with why; the one that reads gets every byte all the same.
TEST_F(BoardDoorTest, ClientThatStopsReadingIsCutAndHoldsUpNobody)
{
    struct Case
    {
        std::int64_t behindLimitMiB;
        std::int64_t journalLimitMiB;
        const char *why;
    };
    for (const Case &c : {Case{1, 0, "behind more than BoardBehindLimitMiB (1 MiB)"},
                          Case{0, 1, "behind more than the journal keeps"}}) {
        SCOPED_TRACE(c.why);
        engine.Stop();
        gone.clear();
        config.boardBehindLimitMiB = c.behindLimitMiB;
        config.journalLimitMiB = c.journalLimitMiB;
        apply();
        SourcePeer source(engine.listeningPort());
        ASSERT_TRUE(source.connected());
        PullClients clients;
        ASSERT_EQ(clients.connect(doorPort(), 1), 1);
        ASSERT_EQ(clients.connect(doorPort(), 1, 4096), 1);
        ASSERT_TRUE(waitForClients(2));
        clients.setReading(1, false);

        std::string sent;
        for (unsigned k = 0; k < 40; ++k) { // 10 MiB: more than the socket buffers take
            const std::string piece = patternBytes(256 * 1024, k);
            sent += piece;
            sendFromSource(source, piece);
        }
        ASSERT_TRUE(waitFor([&] { return gone.size() == 1; }));
        EXPECT_EQ(gone[0], QLatin1String(c.why));
        // What it was sent before the cut still waits for it; the end comes after.
        clients.setReading(1, true);
        EXPECT_TRUE(waitFor([&] { return clients.closed(1); }));
        ASSERT_TRUE(
            waitFor([&] { return clients.received(0) == static_cast<std::int64_t>(sent.size()); }));
        EXPECT_EQ(clients.sha256(0), PullClients::sha256Of(sent));
        EXPECT_EQ(engine.boardDoor().clientCount(), 1);
        const std::vector<ClientFigures> shown = engine.boardDoor().clients();
        // The one connected, then those that went, this one last.
        ASSERT_GE(shown.size(), 2u);
        EXPECT_TRUE(shown.front().cut.isEmpty());
        EXPECT_EQ(shown.back().cut, QLatin1String(c.why));
        EXPECT_TRUE(shown.back().endedAt.isValid());
    }
}

} // namespace
