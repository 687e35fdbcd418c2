// What others write to the stream a venue publishes to, with real tresqual-relayd processes and a
// real redis-server: entries that are not the venue's, a string in place of the stream, Redis
// losing its data, a password asked for or refused. The remote's scoreboard gets every byte of
// the run once and in order, and the logs say what happened in a few lines.

#include "bridge/BridgeFixture.h"
#include "support/Loopback.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

namespace {

// Lines of log that match pattern.
int linesMatching(const QString &log, const QString &pattern)
{
    const QRegularExpression expression(QStringLiteral("(?m)^.*") + pattern +
                                        QStringLiteral(".*$"));
    int count = 0;
    for (auto match = expression.globalMatch(log); match.hasNext(); match.next()) {
        ++count;
    }
    return count;
}

// Things done to the stream mid-run, through redis-cli, while the source goes on sending, and
// what the operator does after them (nothing when empty).
struct Attack
{
    const char *name;
    QList<QStringList> commands;
    QByteArray lastArgument; // the first command's last one, on redis-cli's input, if not empty
    QStringList repair;

    friend void PrintTo(const Attack &attack, std::ostream *out) { *out << attack.name; }
};

// Clearly larger than any chunk a venue writes (4 KiB); 100 MB behaves the same, only slower
// under the sanitizers.
const QByteArray kOversized(8 * 1024 * 1024, 'x');

class HostileEntry : public Bridge, public ::testing::WithParamInterface<Attack>
{
};

TEST_P(HostileEntry, RemoteGetsTheRunExactlyOnceAndTheNextRunToo)
{
    const Attack &attack = GetParam();
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    ScoreboardPeer remoteBoard(0, kScoreboardHost);
    const int port = loopback::freePort();
    ServiceProcess venue;
    startVenue(venue, port, venueBoard);
    ServiceProcess remote;
    startRemote(remote, remoteBoard);

    auto source = std::make_unique<SourcePeer>(port);
    std::string sent;
    unsigned seed = 1;
    // Pieces of ten chunks: the publisher has several entries on their way to Redis at once.
    const auto stream = [&](int pieces) {
        for (int i = 0; i < pieces; ++i) {
            const std::string piece = patternBytes(40000, seed++);
            ASSERT_TRUE(source->send(piece));
            sent += piece;
            QThread::msleep(5);
        }
    };
    stream(30);
    ASSERT_TRUE(waitFor([&] { return remoteBoard.received() == sent; }, std::chrono::seconds(20)));

    for (const QStringList &command : attack.commands) {
        if (command.first() == QStringLiteral("-r")) {
            // A flood, while the source sends.
            QProcess flood;
            flood.start(QStandardPaths::findExecutable(QStringLiteral("redis-cli")),
                        QStringList{QStringLiteral("-p"), QString::number(m_redis.port())} +
                            command);
            stream(30);
            flood.waitForFinished(30000);
            continue;
        }
        m_redis.command(command,
                        command == attack.commands.first() && !attack.lastArgument.isEmpty()
                            ? &attack.lastArgument
                            : nullptr);
        stream(30);
    }
    if (!attack.repair.isEmpty()) {
        // The venue meets the string and keeps trying until it goes.
        EXPECT_TRUE(
            venue.waitForLine(QStringLiteral("publishing to .*: Redis is away \\(.*WRONGTYPE.*")))
            << venue.log().toStdString();
        m_redis.command(attack.repair);
    }
    stream(30);
    EXPECT_TRUE(waitFor([&] { return remoteBoard.receivedSize() >= sent.size(); },
                        std::chrono::seconds(30)));
    ASSERT_EQ(remoteBoard.receivedSize(), sent.size()) << remote.log().toStdString();
    EXPECT_TRUE(remoteBoard.received() == sent) << remote.log().toStdString();

    // The next run goes above whatever the stream holds now.
    source = std::make_unique<SourcePeer>(port);
    const std::string nextRun = patternBytes(20000, 77);
    ASSERT_TRUE(source->send(nextRun));
    EXPECT_TRUE(waitFor([&] { return remoteBoard.receivedSize() >= sent.size() + nextRun.size(); },
                        std::chrono::seconds(30)));
    EXPECT_TRUE(remoteBoard.received() == sent + nextRun)
        << remote.log().toStdString() << venue.log().toStdString();
    EXPECT_TRUE(venueBoard.received() == sent + nextRun);

    // The log is written after the bytes went out: waited for.
    EXPECT_TRUE(remote.waitForLine(QStringLiteral("source .*: a new run \\d+ begins")));
    EXPECT_EQ(linesMatching(remote.log(), QStringLiteral("a new run")), 1)
        << remote.log().toStdString();
    EXPECT_LE(venue.log().count(u'\n'), 20) << venue.log().toStdString();
    EXPECT_LE(remote.log().count(u'\n'), 20) << remote.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    WrittenMidRun, HostileEntry,
    ::testing::Values(
        Attack{"ForeignEntry",
               {{QStringLiteral("XADD"), kKey, QStringLiteral("*"), QStringLiteral("note"),
                 QStringLiteral("hello")}},
               {},
               {}},
        Attack{"FarFutureId",
               {{QStringLiteral("XADD"), kKey, QStringLiteral("99999999999999-0"),
                 QStringLiteral("d"), QStringLiteral("forged")}},
               {},
               {}},
        // Above a far-future ID the run's time is ahead of the clock, so Redis gives
        // a foreign entry the ID that the run's next entry has, while the entries
        // after that one are on their way and land behind it.
        Attack{"ForeignEntryInTheRunsOwnTime",
               {{QStringLiteral("XADD"), kKey, QStringLiteral("99999999999999-0"),
                 QStringLiteral("note"), QStringLiteral("far")},
                {QStringLiteral("XADD"), kKey, QStringLiteral("*"), QStringLiteral("note"),
                 QStringLiteral("hello")}},
               {},
               {}},
        Attack{"ForeignEntriesInAFlood",
               {{QStringLiteral("-r"), QStringLiteral("3000"), QStringLiteral("XADD"), kKey,
                 QStringLiteral("*"), QStringLiteral("note"), QStringLiteral("hello")}},
               {},
               {}},
        Attack{"OversizedEntry",
               {{QStringLiteral("XADD"), kKey, QStringLiteral("*"), QStringLiteral("d")}},
               kOversized,
               {}},
        Attack{"KeyDeleted", {{QStringLiteral("DEL"), kKey}}, {}, {}},
        Attack{"StringInPlaceOfTheStream",
               {{QStringLiteral("SET"), kKey, QStringLiteral("hello")}},
               {},
               {QStringLiteral("DEL"), kKey}}),
    [](const ::testing::TestParamInfo<Attack> &tested) { return std::string(tested.param.name); });

TEST_F(Bridge, RedisThatLostItsDataIsGivenTheRunAgainForRemotesBehindAndLate)
{
    m_redis.stop();
    ASSERT_TRUE(m_redis.start(false));
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    ScoreboardPeer remoteBoard(0, kScoreboardHost);
    ScoreboardPeer lateBoard(0, kScoreboardHost);
    const int port = loopback::freePort();
    ServiceProcess venue;
    startVenue(venue, port, venueBoard);
    ServiceProcess remote;
    startRemote(remote, remoteBoard);

    SourcePeer source(port);
    std::string sent;
    unsigned seed = 1;
    const auto stream = [&](int pieces) {
        for (int i = 0; i < pieces; ++i) {
            const std::string piece = patternBytes(4000, seed++);
            ASSERT_TRUE(source.send(piece));
            sent += piece;
            QThread::msleep(5);
        }
    };
    stream(20);
    ASSERT_TRUE(waitFor([&] { return remoteBoard.received() == sent; }, std::chrono::seconds(20)));

    // The remote falls behind while Redis loses everything.
    remote.signal(SIGSTOP);
    stream(20);
    ASSERT_TRUE(waitFor([&] { return venueBoard.receivedSize() == sent.size(); }));
    m_redis.stop();
    ASSERT_TRUE(m_redis.start(false));
    stream(20);
    EXPECT_TRUE(venue.waitForLine(QStringLiteral("publishing to .*: the stream ends at .*, before "
                                                 "entry .* that Redis had confirmed .*")))
        << venue.log().toStdString();
    remote.signal(SIGCONT);
    stream(10);

    EXPECT_TRUE(waitFor([&] { return remoteBoard.receivedSize() >= sent.size(); },
                        std::chrono::seconds(30)));
    EXPECT_EQ(remoteBoard.received(), sent) << remote.log().toStdString();
    EXPECT_FALSE(remote.log().contains(QStringLiteral("trimmed")));
    // A remote that found the stream behind it and waited says when it goes on.
    if (remote.log().contains(QStringLiteral("waiting for the publishing relay"))) {
        EXPECT_TRUE(remote.log().contains(
            QRegularExpression(QStringLiteral("source .*: the publishing relay has written the run "
                                              "again; going on from entry \\d+-\\d+"))))
            << remote.log().toStdString();
    }

    ServiceProcess late;
    startRemote(late, lateBoard);
    EXPECT_TRUE(
        waitFor([&] { return lateBoard.receivedSize() >= sent.size(); }, std::chrono::seconds(30)));
    EXPECT_EQ(lateBoard.received(), sent) << late.log().toStdString();
}

// A remote that has read the whole run meets the stream empty before the venue can write it
// again (the venue is stopped meanwhile): it waits, and says so once the run comes back.
TEST_F(Bridge, RemoteThatWaitedForTheRunSaysWhereItGoesOn)
{
    m_redis.stop();
    ASSERT_TRUE(m_redis.start(false));
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    ScoreboardPeer remoteBoard(0, kScoreboardHost);
    const int port = loopback::freePort();
    ServiceProcess venue;
    startVenue(venue, port, venueBoard);
    ServiceProcess remote;
    startRemote(remote, remoteBoard);

    SourcePeer source(port);
    std::string sent;
    unsigned seed = 1;
    const auto stream = [&](int pieces) {
        for (int i = 0; i < pieces; ++i) {
            const std::string piece = patternBytes(4000, seed++);
            ASSERT_TRUE(source.send(piece));
            sent += piece;
        }
    };
    stream(5);
    ASSERT_TRUE(waitFor([&] { return remoteBoard.received() == sent; }, std::chrono::seconds(20)));

    venue.signal(SIGSTOP);
    m_redis.stop();
    ASSERT_TRUE(m_redis.start(false));
    EXPECT_TRUE(remote.waitForLine(QStringLiteral("source .*: the stream ends at .*, before entry "
                                                  ".* that this relay has read .*; waiting for "
                                                  "the publishing relay to write the run again")))
        << remote.log().toStdString();
    EXPECT_FALSE(remote.log().contains(QStringLiteral("has written the run again")));
    venue.signal(SIGCONT);
    EXPECT_TRUE(venue.waitForLine(QStringLiteral("publishing to .*: the stream ends at .*, before "
                                                 "entry .* that Redis had confirmed .*"),
                                  std::chrono::seconds(30)))
        << venue.log().toStdString();
    stream(5);

    EXPECT_TRUE(remote.waitForLine(QStringLiteral("source .*: the publishing relay has written the "
                                                  "run again; going on from entry \\d+-\\d+"),
                                   std::chrono::seconds(30)))
        << remote.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return remoteBoard.received() == sent; }, std::chrono::seconds(20)))
        << remote.log().toStdString();
    EXPECT_EQ(linesMatching(remote.log(), QStringLiteral("has written the run again")), 1);
}

// What a remote had yet to read when Redis lost its data, and what the venue no longer keeps in
// its journal, is a gap the remote names for what lost it; it then goes on with what the venue
// wrote again.
TEST_F(Bridge, EntriesLostWithRedisAndGoneFromTheVenueAreAGapNamedSo)
{
    m_redis.stop();
    ASSERT_TRUE(m_redis.start(false));
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    ScoreboardPeer remoteBoard(0, kScoreboardHost);
    const int port = loopback::freePort();
    ServiceProcess venue;
    startVenue(venue, port, venueBoard, {QStringLiteral("JournalLimitMiB=1")});
    ServiceProcess remote;
    startRemote(remote, remoteBoard);

    SourcePeer source(port);
    std::string sent;
    unsigned seed = 1;
    const auto stream = [&](int pieces, std::size_t size) {
        for (int i = 0; i < pieces; ++i) {
            const std::string piece = patternBytes(size, seed++);
            ASSERT_TRUE(source.send(piece));
            sent += piece;
        }
    };
    stream(5, 4000);
    ASSERT_TRUE(waitFor([&] { return remoteBoard.received() == sent; }, std::chrono::seconds(20)));

    // The remote falls 2 MiB behind, more than the venue keeps; then Redis loses everything
    // while the venue cannot write it again.
    remote.signal(SIGSTOP);
    stream(32, 64 * 1024);
    ASSERT_TRUE(waitFor([&] { return venueBoard.receivedSize() == sent.size(); }));
    venue.signal(SIGSTOP);
    m_redis.stop();
    ASSERT_TRUE(m_redis.start(false));
    remote.signal(SIGCONT);
    EXPECT_TRUE(remote.waitForLine(QStringLiteral("source .*; waiting for the publishing relay to "
                                                  "write the run again"),
                                   std::chrono::seconds(20)))
        << remote.log().toStdString();
    venue.signal(SIGCONT);
    // The source's next bytes make the venue find the stream empty at once; it writes again
    // what its journal holds, which no longer reaches back to where the remote stands.
    stream(1, 4000);

    EXPECT_TRUE(remote.waitForLine(QStringLiteral("source .*: \\d+ entries .* are no longer in "
                                                  "the stream \\(lost with Redis's data\\); the "
                                                  "scoreboards miss them"),
                                   std::chrono::seconds(30)))
        << remote.log().toStdString() << venue.log().toStdString();
    const std::string last = sent.substr(sent.size() - 4000);
    EXPECT_TRUE(
        waitFor([&] { return remoteBoard.received().ends_with(last); }, std::chrono::seconds(20)))
        << remote.log().toStdString();
    EXPECT_LT(remoteBoard.receivedSize(), sent.size());
    EXPECT_FALSE(remote.log().contains(QStringLiteral("trimmed before they could be read")));
}

// A Redis that wants a password, and a relay that gives none or the wrong one.
struct Login
{
    const char *name;
    QString credentials; // what goes before '@' in the URL, with it
    QString logged;      // the cause, as the log names it

    friend void PrintTo(const Login &login, std::ostream *out) { *out << login.name; }
};

class RedisLogin : public Bridge, public ::testing::WithParamInterface<Login>
{
};

TEST_P(RedisLogin, RefusalIsLoggedAsWhatItIs)
{
    m_redis.stop();
    ASSERT_TRUE(m_redis.start(true, {QStringLiteral("--requirepass"), QStringLiteral("s3cret")}));
    ScoreboardPeer board(0, kScoreboardHost);
    ServiceProcess remote;
    remote.writeSettings({QStringLiteral("SourceFrom=redis://") + GetParam().credentials +
                              QStringLiteral("127.0.0.1:%1/%2").arg(m_redis.port()).arg(kKey),
                          scoreboardLine(board.port())});
    remote.start({QStringLiteral("--config"), remote.settingsPath()});
    EXPECT_TRUE(remote.waitForLine(QStringLiteral("source .*: Redis is away \\(.*") +
                                   GetParam().logged + QStringLiteral(".*")))
        << remote.log().toStdString();
    EXPECT_FALSE(remote.log().contains(QStringLiteral("no answer")));
    EXPECT_FALSE(remote.log().contains(QStringLiteral("wrong-one")));
}

INSTANTIATE_TEST_SUITE_P(
    PasswordAsked, RedisLogin,
    ::testing::Values(Login{"NoPassword", QString(), QStringLiteral("asks for a password")},
                      Login{"WrongPassword", QStringLiteral(":wrong-one@"),
                            QStringLiteral("refused the password")}),
    [](const ::testing::TestParamInfo<Login> &tested) { return std::string(tested.param.name); });

} // namespace
