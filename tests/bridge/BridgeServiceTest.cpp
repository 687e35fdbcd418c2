// tresqual-relayd at a venue publishing to a real redis-server, and at remote sites taking their
// source from the stream: every byte at every site once and in order, through late starts, a
// new source, Redis frozen and restarted, and a remote away longer than the stream holds.

#include "bridge/BridgeFixture.h"
#include "support/Loopback.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>

namespace {

// The last count bytes of received are those of sent.
bool endsWith(const std::string &received, const std::string &sent, std::size_t count)
{
    return received.size() >= count &&
           received.compare(received.size() - count, count, sent, sent.size() - count, count) == 0;
}

TEST_F(Bridge, RemotesGetEveryByteLateOnesTheWholeRunAndANewSourceIsANewRun)
{
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    ScoreboardPeer firstRemoteBoard(0, kScoreboardHost);
    ScoreboardPeer lateRemoteBoard(0, kScoreboardHost);
    ScoreboardPeer newRunRemoteBoard(0, kScoreboardHost);
    const int port = loopback::freePort();
    ServiceProcess venue;
    startVenue(venue, port, venueBoard);
    ServiceProcess firstRemote;
    startRemote(firstRemote, firstRemoteBoard);

    auto source = std::make_unique<SourcePeer>(port);
    std::string sent;
    for (unsigned i = 0; i < 40; ++i) {
        const std::string piece = patternBytes(1000 + 700 * i, i + 1);
        ASSERT_TRUE(source->send(piece));
        sent += piece;
        QThread::msleep(2);
    }
    EXPECT_TRUE(waitFor(
        [&] { return venueBoard.received() == sent && firstRemoteBoard.received() == sent; },
        std::chrono::seconds(30)));
    EXPECT_EQ(firstRemoteBoard.received(), sent);

    // A remote started now replays the whole run, then goes on live.
    ServiceProcess lateRemote;
    startRemote(lateRemote, lateRemoteBoard);
    EXPECT_TRUE(
        waitFor([&] { return lateRemoteBoard.received() == sent; }, std::chrono::seconds(30)));
    const std::string live = patternBytes(5000, 99);
    ASSERT_TRUE(source->send(live));
    sent += live;
    EXPECT_TRUE(waitFor(
        [&] { return firstRemoteBoard.received() == sent && lateRemoteBoard.received() == sent; },
        std::chrono::seconds(30)));

    // A new source at the venue: a new run everywhere; live scoreboards go on with it.
    source.reset();
    SourcePeer second(port);
    const std::string secondRun = patternBytes(20000, 7);
    ASSERT_TRUE(second.send(secondRun));
    EXPECT_TRUE(waitFor(
        [&] {
            return venueBoard.received() == sent + secondRun &&
                   firstRemoteBoard.received() == sent + secondRun &&
                   lateRemoteBoard.received() == sent + secondRun;
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(firstRemote.waitForLine(QStringLiteral("source .*: a new run \\d+ begins")));
    // A remote started after it replays the new run only.
    ServiceProcess newRunRemote;
    startRemote(newRunRemote, newRunRemoteBoard);
    EXPECT_TRUE(waitFor([&] { return newRunRemoteBoard.received() == secondRun; },
                        std::chrono::seconds(30)));
    EXPECT_EQ(newRunRemoteBoard.received(), secondRun);

    // Two runs in the stream, each opened by its marker MS-0.
    const QList<QByteArray> lines =
        m_redis.command({QStringLiteral("XRANGE"), kKey, QStringLiteral("-"), QStringLiteral("+")})
            .split('\n');
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QByteArray &line) { return line.endsWith("-0"); }),
              2);
}

TEST_F(Bridge, RedisFrozenAndRestartedWhileTheSourceStreamsLosesAndDoublesNothing)
{
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    ScoreboardPeer remoteBoard(0, kScoreboardHost);
    const int port = loopback::freePort();
    const int statusPort = loopback::freePort();
    ServiceProcess venue;
    startVenue(venue, port, venueBoard,
               {QStringLiteral("StatusListen=127.0.0.1:%1").arg(statusPort)});
    ServiceProcess remote;
    const int remoteStatusPort = loopback::freePort();
    startRemote(remote, remoteBoard,
                {QStringLiteral("StatusListen=127.0.0.1:%1").arg(remoteStatusPort)});
    EXPECT_EQ(statusOf(remoteStatusPort)[u"server"][u"sourceStream"].toString(), m_redis.url(kKey))
        << "a remote's source is its stream, not a port";
    const auto remoteHealth = [&] {
        return statusGet(remoteStatusPort, "/healthz").first;
    };
    EXPECT_TRUE(waitFor([&] { return remoteHealth() == 200; }));

    SourcePeer source(port);
    std::string sent;
    unsigned seed = 1;
    // The venue's scoreboard has each piece soon after it was sent, whatever Redis does.
    const auto stream = [&](int pieces, int pauseMs) {
        for (int i = 0; i < pieces; ++i) {
            const std::string piece = patternBytes(2000, seed++);
            ASSERT_TRUE(source.send(piece));
            sent += piece;
            ASSERT_TRUE(waitFor([&] { return venueBoard.receivedSize() == sent.size(); },
                                std::chrono::seconds(3)))
                << "the venue's scoreboard was held up";
            QThread::msleep(static_cast<unsigned long>(pauseMs));
        }
    };
    stream(20, 10);
    m_redis.pause();
    stream(50, 100);
    m_redis.resume();
    stream(20, 10);
    m_redis.stop();
    stream(20, 50);
    EXPECT_TRUE(waitFor([&] { return remoteHealth() == 503; }))
        << "a remote whose Redis is away relays nothing";
    ASSERT_TRUE(m_redis.start());
    stream(20, 10);
    EXPECT_TRUE(waitFor([&] { return remoteHealth() == 200; }, std::chrono::seconds(20)));

    EXPECT_TRUE(waitFor([&] { return remoteBoard.receivedSize() >= sent.size(); },
                        std::chrono::seconds(40)));
    EXPECT_EQ(remoteBoard.received(), sent);
    EXPECT_EQ(venueBoard.received(), sent);
    EXPECT_TRUE(venue.log().contains(QStringLiteral("Redis is away")));
    EXPECT_TRUE(remote.log().contains(QStringLiteral("Redis is away")));

    // The status is a snapshot of the figures, taken a few times a second.
    QJsonObject bridge;
    EXPECT_TRUE(waitFor(
        [&] {
            bridge = statusOf(statusPort)[QStringLiteral("bridges")][0].toObject();
            return bridge[QStringLiteral("connected")].toBool() &&
                   bridge[QStringLiteral("entriesBehind")].toInt() == 0;
        },
        std::chrono::seconds(5)))
        << QJsonDocument(bridge).toJson().toStdString();
    EXPECT_EQ(bridge[QStringLiteral("role")].toString(), QStringLiteral("publish"));
    EXPECT_GE(bridge[QStringLiteral("outages")].toInt(), 1);
    EXPECT_FALSE(bridge[QStringLiteral("lastEntryId")].toString().isEmpty());
}

TEST_F(Bridge, RemoteAwayLongerThanTheStreamHoldsLogsItsGap)
{
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    ScoreboardPeer remoteBoard(0, kScoreboardHost);
    const int port = loopback::freePort();
    ServiceProcess venue;
    // 1 MiB: the stream keeps about 256 entries of 4 KiB.
    startVenue(venue, port, venueBoard, {QStringLiteral("JournalLimitMiB=1")});
    ServiceProcess remote;
    startRemote(remote, remoteBoard);

    SourcePeer source(port);
    std::string sent = patternBytes(10000, 1);
    ASSERT_TRUE(source.send(sent));
    ASSERT_TRUE(waitFor([&] { return remoteBoard.received() == sent; }, std::chrono::seconds(20)));

    remote.signal(SIGSTOP);
    for (unsigned i = 0; i < 64; ++i) {
        const std::string piece = patternBytes(64 * 1024, i + 2);
        ASSERT_TRUE(source.send(piece));
        sent += piece;
        ASSERT_TRUE(waitFor([&] { return venueBoard.receivedSize() == sent.size(); }));
    }
    EXPECT_TRUE(waitFor([&] {
        return m_redis.command({QStringLiteral("XLEN"), kKey}).toInt() < 600;
    }));
    remote.signal(SIGCONT);

    EXPECT_TRUE(remote.waitForLine(
        QStringLiteral("source .*: \\d+ entries after entry \\S+ are no longer in the stream .*"),
        std::chrono::seconds(30)))
        << remote.log().toStdString();
    // What the stream still held reaches the remote's scoreboard, up to the last byte.
    EXPECT_TRUE(waitFor([&] { return endsWith(remoteBoard.received(), sent, 4096); },
                        std::chrono::seconds(30)));
    // The venue's journal went past its limit and started a run of its own: the same source
    // still, so no new run for the remote.
    EXPECT_TRUE(venue.log().contains(QStringLiteral("journal full")));
    EXPECT_FALSE(remote.log().contains(QStringLiteral("a new run")));
}

TEST_F(Bridge, PublisherFurtherBehindThanTheJournalKeepsMarksItsGap)
{
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    ScoreboardPeer remoteBoard(0, kScoreboardHost);
    const int port = loopback::freePort();
    ServiceProcess venue;
    startVenue(venue, port, venueBoard, {QStringLiteral("JournalLimitMiB=1")});
    ServiceProcess remote;
    startRemote(remote, remoteBoard);

    SourcePeer source(port);
    std::string sent = patternBytes(10000, 1);
    ASSERT_TRUE(source.send(sent));
    ASSERT_TRUE(waitFor([&] { return remoteBoard.received() == sent; }, std::chrono::seconds(20)));

    // Redis frozen while more than the journal keeps goes by: the venue's scoreboard has it all.
    m_redis.pause();
    for (unsigned i = 0; i < 32; ++i) {
        const std::string piece = patternBytes(64 * 1024, i + 2);
        ASSERT_TRUE(source.send(piece));
        sent += piece;
        ASSERT_TRUE(waitFor([&] { return venueBoard.receivedSize() == sent.size(); }));
    }
    m_redis.resume();
    const std::string after = patternBytes(8192, 50);
    ASSERT_TRUE(source.send(after));
    sent += after;

    EXPECT_TRUE(venue.waitForLine(
        QStringLiteral("publishing to .*: \\d+ bytes behind, more than the journal keeps; .*")));
    EXPECT_TRUE(remote.waitForLine(
        QStringLiteral("source .*: the publishing relay skipped \\d+ bytes before entry \\S+"),
        std::chrono::seconds(30)))
        << remote.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return endsWith(remoteBoard.received(), sent, after.size()); },
                        std::chrono::seconds(30)));
    EXPECT_EQ(venueBoard.received(), sent);
}

} // namespace
