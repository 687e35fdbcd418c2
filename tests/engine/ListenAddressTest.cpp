// The listener on a given address: one socket on :: for IPv4 and IPv6 sources, or one address
// alone; who may be the source over IPv6, and how its peer is written.

#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/RunEventsFor.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

using LinkState = RelayEngine::LinkState;

class ListenAddressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        engine.SetListenAfterSource(true);
    }

    // Starts or moves the server to address, with allow as SourceAllow.
    void listenOn(const char *address, const char *allow = "")
    {
        config.port = config.port == 1234 ? loopback::freePort() : config.port;
        config.listenAddress = QString::fromLatin1(address);
        std::string bad;
        ASSERT_TRUE(config.sourceAllow.parse(allow, bad)) << bad;
        QString error;
        ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
    }

    // The engine has taken client's connection as its source, written as peer.
    bool isSourceFrom(const UniqueFd &client, const std::string &host)
    {
        const QString peer =
            QString::fromStdString(hostAndPort(host, loopback::localPort(client.get())));
        return waitFor([&] { return engine.sourceFigures().peer == peer; });
    }

    // Runs the engine until it has closed its end of client's connection.
    static bool closedByEngine(const UniqueFd &client)
    {
        return waitFor(
            [&] { return loopback::seesClosed(client.get(), std::chrono::milliseconds(1)); });
    }

    RelayConfig config;
    TestEngine engine;
};

// Listening on :: is one socket for both families: an IPv4 source is accepted and written as
// the IPv4 address it is, an IPv6 one in brackets; the bytes of each go to the scoreboards.
TEST_F(ListenAddressTest, EveryAddressTakesIpv4AndIpv6Sources)
{
    ScoreboardPeer board;
    config.scoreboards = {{QStringLiteral("127.0.0.1"), board.port(), true}};
    listenOn("::");
    ASSERT_TRUE(waitFor([&] { return engine.linkState(0) == LinkState::Live; }));

    UniqueFd ipv4 = loopback::connectTo(engine.listeningPort());
    ASSERT_TRUE(ipv4.isOpen());
    ASSERT_TRUE(isSourceFrom(ipv4, "127.0.0.1")) << engine.sourceFigures().peer.toStdString();
    ASSERT_EQ(::send(ipv4.get(), "four,", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(waitFor([&] { return board.received() == "four,"; }));
    ipv4.reset();
    ASSERT_TRUE(waitFor([&] { return !engine.isSourceConnected(); }));

    const UniqueFd ipv6 = loopback::connectToIpv6(engine.listeningPort());
    ASSERT_TRUE(ipv6.isOpen());
    ASSERT_TRUE(isSourceFrom(ipv6, "::1")) << engine.sourceFigures().peer.toStdString();
    EXPECT_EQ(engine.sourceFigures().peer, engine.source().peer());
    ASSERT_EQ(::send(ipv6.get(), "six", 3, MSG_NOSIGNAL), 3);
    EXPECT_TRUE(waitFor([&] { return board.received() == "four,six"; }));
}

// A given address is listened on alone: the other family's loopback is refused.
TEST_F(ListenAddressTest, OneAddressIsListenedOnAlone)
{
    listenOn("::1");
    const int port = engine.listeningPort();
    EXPECT_FALSE(loopback::connectTo(port).isOpen()) << "IPv4 reached a listener on ::1";
    const UniqueFd ipv6 = loopback::connectToIpv6(port);
    ASSERT_TRUE(ipv6.isOpen());
    EXPECT_TRUE(isSourceFrom(ipv6, "::1"));

    // Moving to 127.0.0.1 on the same port: the listener moves, its source goes with it.
    listenOn("127.0.0.1");
    EXPECT_TRUE(closedByEngine(ipv6));
    EXPECT_FALSE(loopback::connectToIpv6(port).isOpen()) << "IPv6 reached a listener on 127.0.0.1";
    const UniqueFd ipv4 = loopback::connectTo(port);
    ASSERT_TRUE(ipv4.isOpen());
    EXPECT_TRUE(isSourceFrom(ipv4, "127.0.0.1"));

    // An address of no interface here cannot be listened on; the server stays where it was.
    config.listenAddress = QStringLiteral("2001:db8::99");
    QString error;
    EXPECT_FALSE(engine.Apply(config, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Can't bind socket!"))) << error.toStdString();
    EXPECT_EQ(engine.listeningPort(), port);
    EXPECT_TRUE(engine.isSourceConnected());
}

// SourceAllow judges IPv6 sources by their address and prefixes, and an IPv4 source of the
// listener on :: as the IPv4 address it is; a refused one is closed and named as it is written.
TEST_F(ListenAddressTest, AllowListJudgesIpv6AndMappedSources)
{
    std::vector<QString> refused; // each refused peer as the engine names it
    QObject::connect(&engine, &RelayEngine::sourceRefused,
                     [&refused](const QString &peer) { refused.push_back(peer); });
    struct Case
    {
        const char *allow;
        bool ipv6; // the source connects from ::1, otherwise from 127.0.0.1
        bool allowed;
    };
    const Case cases[] = {
        {"::1", true, true},           {"2001:db8::/32", true, false},        {"::/0", true, true},
        {"127.0.0.1/32", false, true}, {"::ffff:127.0.0.0/104", false, true}, {"::1", false, false},
        {"127.0.0.0/8", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.allow) + (c.ipv6 ? " from ::1" : " from 127.0.0.1"));
        listenOn("::", c.allow);
        UniqueFd client = c.ipv6 ? loopback::connectToIpv6(engine.listeningPort())
                                 : loopback::connectTo(engine.listeningPort());
        ASSERT_TRUE(client.isOpen());
        const std::string host = c.ipv6 ? "::1" : "127.0.0.1";
        if (c.allowed) {
            EXPECT_TRUE(isSourceFrom(client, host));
        } else {
            ASSERT_TRUE(closedByEngine(client));
            ASSERT_TRUE(waitFor([&] { return !refused.empty(); }));
            EXPECT_EQ(refused.back().toStdString(),
                      hostAndPort(host, loopback::localPort(client.get())));
            refused.clear();
        }
        client.reset();
        ASSERT_TRUE(waitFor([&] { return !engine.isSourceConnected(); }));
    }
}

// A row pointed at the relay's own port over IPv4, while the relay listens on ::, is still
// known as its own link: the listener sees it as ::ffff:127.0.0.1 and turns it away.
TEST_F(ListenAddressTest, OwnLinkIsKnownThroughTheListenerOnEveryAddress)
{
    listenOn("::");
    const UniqueFd source = loopback::connectTo(engine.listeningPort());
    ASSERT_TRUE(isSourceFrom(source, "127.0.0.1"));
    const std::int64_t refusedBefore = engine.sourcesRefused();
    engine.ConnectClient(1, QStringLiteral("127.0.0.1"), engine.listeningPort());
    ASSERT_TRUE(waitFor([&] { return engine.sourcesRefused() == refusedBefore + 1; }));
    ASSERT_EQ(::send(source.get(), "data", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(waitFor([&] { return engine.journalBytes() == 4; }));
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(engine.journalBytes(), 4) << "the journal never echoes into itself";
}

} // namespace
