/*
 * Drives the standby's end of the follower link: what a FollowSource mirrors, where it resumes
 * after a break, when it leaves a silent active, and which places it accepts as text. Two tests
 * use the fixture's standby engine and depend on its 50 ms retry and 1000 ms silence limit; one of
 * them feeds the active and compares both journals, the other puts a bare listening socket in the
 * active's place. The last calls the parser alone.
 */
#include "standby/FollowPair.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

using FollowSourceTest = FollowPairTest;

TEST_F(FollowSourceTest, AStandbyStartedLateHoldsTheWholeRunChunkForChunkThenResumesAtItsOffset)
{
    // The sizes run from 1 byte (i = 0) to 1 + 299 * 13 = 3888, so they stay below the modulus. As
    // mirrored() compares chunk by chunk, a chunk split or merged on the way fails even if the
    // bytes agree.
    for (unsigned i = 0; i < 300; ++i) {
        feed(patternBytes(1 + i * 13 % 4096, i));
    }
    FollowSource follow(standby, QStringLiteral("127.0.0.1"), server.port());
    follow.start();
    ASSERT_TRUE(waitFor([&] { return mirrored(); }));
    EXPECT_TRUE(follow.isFollowing());
    EXPECT_EQ(standby.sourceFigures().kind, SourceIdentity::Kind::Follow);
    EXPECT_EQ(standby.sourceFigures().peer.toStdString(),
              "127.0.0.1:" + std::to_string(server.port()));
    // The run keeps the source that the active named, while the peer above is the active itself.
    EXPECT_EQ(standby.currentRun()->identity.source, QStringLiteral("10.0.0.9:40000"));
    feed("live");
    ASSERT_TRUE(waitFor([&] { return mirrored(); }));
    const std::int64_t held = standby.journal().bytes();

    // The link breaks: the standby comes back where it stands, and nothing is sent twice.
    server.close();
    feed("while away");
    // The loss must be seen before the server listens again, or the wait below would not prove a
    // reconnection.
    ASSERT_TRUE(waitFor([&] { return !follow.isFollowing(); }));
    QString error;
    // SetUp stored the bound port in where, so the server returns on the port that follow was
    // given.
    ASSERT_TRUE(server.listen(where, error)) << error.toStdString();
    ASSERT_TRUE(waitFor([&] { return mirrored(); }));
    // Equal journals alone would not tell a resumption from a resend of the whole run; the
    // server's line, with the offset held before the break, does.
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("from offset %1").arg(held)))
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(standby.journal().bytes(), active.journal().bytes());

    // The active's next run is the standby's next run.
    active.sourceSink().beginRun();
    feed("next run");
    ASSERT_TRUE(waitFor([&] { return mirrored(); }));
    EXPECT_EQ(chunksOf(standby.journal()), std::vector<std::string>{"next run"});
}

TEST_F(FollowSourceTest, AnActiveThatFallsSilentIsLeftAndFollowedAgain)
{
    // An active whose cable is cut: the connection stays, and no frame comes.
    UniqueFd silent = loopback::listenOn();
    FollowSource follow(standby, QStringLiteral("127.0.0.1"), loopback::localPort(silent.get()));
    QStringList said;
    QObject::connect(&follow, &FollowSource::reported,
                     [&](QtMsgType, const QString &line) { said << line; });
    follow.start();
    ASSERT_TRUE(waitFor([&] { return loopback::hasWaitingConnection(silent.get()); }));
    // Taking the first connection off the queue means that a waiting one at the end can only be a
    // new attempt.
    UniqueFd first(::accept(silent.get(), nullptr, nullptr));
    ASSERT_TRUE(waitFor([&] { return follow.isFollowing(); }));
    // The wait has to outlast the fixture's followSilence of 1000 ms.
    ASSERT_TRUE(waitFor([&] { return !follow.isFollowing(); }, 5s));
    EXPECT_EQ(standby.sourceFigures().state, SourceFigures::State::Lost);
    EXPECT_TRUE(said.join(u'\n').contains(QLatin1String("no frame for 1000 ms")))
        << said.join(u'\n').toStdString();
    EXPECT_TRUE(loopback::seesClosed(first.get()));
    // It is followed again.
    EXPECT_TRUE(waitFor([&] { return loopback::hasWaitingConnection(silent.get()); }));
}

TEST(FollowSourcePlace, HostsAndPortsAsScoreboardsTakeThem)
{
    struct Case
    {
        const char *text;
        bool valid;
        const char *host;
        int port;
    };
    // An IPv6 address needs brackets to set its port apart, and nothing else may have them; ports
    // run from 1 to 65535, digits only.
    const Case cases[] = {
        {"10.0.0.2:8471", true, "10.0.0.2", 8471},
        {"relay-a.hall.example:8471", true, "relay-a.hall.example", 8471},
        {"[2001:db8::2]:8471", true, "2001:db8::2", 8471},
        {"2001:db8::2:8471", false, "", 0},
        {"[10.0.0.2]:8471", false, "", 0},
        {"10.0.0.2", false, "", 0},
        {"10.0.0.2:0", false, "", 0},
        {"10.0.0.2:65536", false, "", 0},
        {"10.0.0.2:+80", false, "", 0},
        {"bad_name:80", false, "", 0},
        {":80", false, "", 0},
    };
    for (const Case &c : cases) {
        QString host;
        int port = 0;
        EXPECT_EQ(FollowSource::parsePlace(QLatin1String(c.text), host, port), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(host, QLatin1String(c.host)) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

} // namespace
