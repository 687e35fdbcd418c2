// tresqual-relayd at a venue and at two remote sites through a replicated Redis (a master, two
// replicas and three redis-sentinel of the test's own): the master killed mid-run while its
// replicas lag, a failover asked for by hand, then the new master frozen. Every remote
// scoreboard gets the source's bytes exactly once, and the dark times are printed against
// Sentinel's own detection and failover.

#include "bridge/BridgeFixture.h"
#include "support/Loopback.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <memory>
#include <string>

namespace {

constexpr int kDownAfterMs = 1000;
const QString kMaster = QStringLiteral("mymaster");

// One redis-cli command to 127.0.0.1:port; its answer, trimmed.
QByteArray cli(int port, const QStringList &arguments)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("redis-cli")),
                  QStringList{QStringLiteral("-p"), QString::number(port)} + arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput().trimmed();
}

// A redis-sentinel of the test's own watching the master at masterPort, quorum 2.
class Sentinel
{
public:
    Sentinel()
        : m_port(loopback::freePort())
    {}
    ~Sentinel()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    int port() const { return m_port; }
    bool start(int masterPort)
    {
        const QString path = m_folder.filePath(QStringLiteral("sentinel.conf"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("port %1\nbind 127.0.0.1\ndir %2\n"
                                  "sentinel monitor %3 127.0.0.1 %4 2\n"
                                  "sentinel down-after-milliseconds %3 %5\n"
                                  "sentinel failover-timeout %3 3000\n"
                                  "sentinel parallel-syncs %3 1\n")
                       .arg(m_port)
                       .arg(m_folder.path(), kMaster)
                       .arg(masterPort)
                       .arg(kDownAfterMs)
                       .toUtf8());
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("redis-sentinel")), {path});
        return m_process.waitForStarted() &&
               waitFor([this] { return cli(m_port, {QStringLiteral("PING")}) == "PONG"; });
    }
    // A field of SENTINEL MASTER, such as num-other-sentinels.
    QByteArray field(const char *name) const
    {
        const QList<QByteArray> lines =
            cli(m_port, {QStringLiteral("SENTINEL"), QStringLiteral("MASTER"), kMaster})
                .split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
            if (lines[i].trimmed() == name) {
                return lines[i + 1].trimmed();
            }
        }
        return {};
    }
    // The port of the master it names.
    int masterPort() const
    {
        const QList<QByteArray> lines =
            cli(m_port,
                {QStringLiteral("SENTINEL"), QStringLiteral("get-master-addr-by-name"), kMaster})
                .split('\n');
        return lines.size() == 2 ? lines[1].trimmed().toInt() : 0;
    }

private:
    QTemporaryDir m_folder;
    int m_port;
    QProcess m_process;
};

// The source paced at a piece every 10 ms, and each board's longest wait for bytes that the
// source had sent.
class PacedRun
{
public:
    PacedRun(int port, std::vector<const ScoreboardPeer *> boards)
        : m_source(std::make_unique<SourcePeer>(port))
        , m_boards(std::move(boards))
        , m_grewAt(m_boards.size(), 0)
        , m_seen(m_boards.size(), 0)
        , m_longestWait(m_boards.size(), 0)
    {
        m_clock.start();
    }
    bool connected() const { return m_source->connected(); }
    const std::string &sent() const { return m_sent; }
    // Goes on sending until done() holds or the deadline passes; returns done().
    template<typename Done> bool until(Done done, std::chrono::milliseconds deadline)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.hasExpired(deadline.count())) {
                return false;
            }
            step();
        }
        return true;
    }
    bool sendFor(std::chrono::milliseconds time)
    {
        return until([] { return false; }, time) || true;
    }
    // Every board has all that was sent.
    bool caughtUp() const
    {
        return std::all_of(m_boards.begin(), m_boards.end(), [this](const ScoreboardPeer *b) {
            return b->receivedSize() >= m_sent.size();
        });
    }
    // The longest wait of board i since the last call, in ms.
    qint64 takeLongestWait(std::size_t i) { return std::exchange(m_longestWait[i], 0); }

private:
    void step()
    {
        const std::string piece = patternBytes(100, static_cast<unsigned>(++m_pieces));
        if (m_source->send(piece)) {
            m_sent += piece;
        }
        const qint64 now = m_clock.elapsed();
        for (std::size_t i = 0; i < m_boards.size(); ++i) {
            const std::size_t size = m_boards[i]->receivedSize();
            if (size > m_seen[i] || size >= m_sent.size() - piece.size()) {
                m_grewAt[i] = now;
                m_seen[i] = size;
            }
            m_longestWait[i] = std::max(m_longestWait[i], now - m_grewAt[i]);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::msleep(10);
    }

    std::unique_ptr<SourcePeer> m_source;
    std::vector<const ScoreboardPeer *> m_boards;
    std::vector<qint64> m_grewAt;
    std::vector<std::size_t> m_seen;
    std::vector<qint64> m_longestWait;
    std::string m_sent;
    unsigned m_pieces = 0;
    QElapsedTimer m_clock;
};

QByteArray sha256(const std::string &bytes)
{
    return QCryptographicHash::hash(
               QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex();
}

TEST(SentinelFailover, EveryRemoteBoardGetsEveryByteOnceThroughAKillAFailoverByHandAndAFreeze)
{
    if (!RedisServer::available() ||
        QStandardPaths::findExecutable(QStringLiteral("redis-sentinel")).isEmpty()) {
        GTEST_SKIP() << "redis-server or redis-sentinel is not installed";
    }
    std::array<RedisServer, 3> nodes;
    ASSERT_TRUE(nodes[0].start(false));
    for (int i : {1, 2}) {
        ASSERT_TRUE(nodes[static_cast<std::size_t>(i)].start(
            false, {QStringLiteral("--replicaof"), QStringLiteral("127.0.0.1"),
                    QString::number(nodes[0].port())}));
    }
    const auto nodeAt = [&](int port) -> RedisServer & {
        for (RedisServer &node : nodes) {
            if (node.port() == port) {
                return node;
            }
        }
        return nodes[0];
    };
    const auto replicasOnline = [&](int masterPort, int count) {
        return waitFor(
            [&] {
                return cli(masterPort, {QStringLiteral("INFO"), QStringLiteral("replication")})
                           .count("state=online") >= count;
            },
            std::chrono::seconds(30));
    };
    ASSERT_TRUE(replicasOnline(nodes[0].port(), 2));
    std::array<Sentinel, 3> sentinels;
    for (Sentinel &sentinel : sentinels) {
        ASSERT_TRUE(sentinel.start(nodes[0].port()));
    }
    ASSERT_TRUE(waitFor(
        [&] {
            return std::all_of(sentinels.begin(), sentinels.end(), [](const Sentinel &s) {
                return s.field("num-other-sentinels") == "2" && s.field("num-slaves") == "2";
            });
        },
        std::chrono::seconds(30)));

    const QString url = QStringLiteral("redis-sentinel://127.0.0.1:%1,127.0.0.1:%2,127.0.0.1:%3/"
                                       "%4/%5")
                            .arg(sentinels[0].port())
                            .arg(sentinels[1].port())
                            .arg(sentinels[2].port())
                            .arg(kMaster, kKey);
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    std::array<ScoreboardPeer, 2> remoteBoards{ScoreboardPeer(0, kScoreboardHost),
                                               ScoreboardPeer(0, kScoreboardHost)};
    const int port = loopback::freePort();
    const int statusPort = loopback::freePort();
    ServiceProcess venue;
    venue.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(port),
                         QStringLiteral("PublishTo=%1").arg(url), scoreboardLine(venueBoard.port()),
                         QStringLiteral("StatusListen=127.0.0.1:%1").arg(statusPort)});
    venue.start({QStringLiteral("--config"), venue.settingsPath()});
    ASSERT_TRUE(venue.waitForLine(QStringLiteral("publishing to .*: connected")))
        << venue.log().toStdString();
    std::array<ServiceProcess, 2> remotes;
    for (std::size_t i = 0; i < remotes.size(); ++i) {
        remotes[i].writeSettings(
            {QStringLiteral("SourceFrom=%1").arg(url), scoreboardLine(remoteBoards[i].port())});
        remotes[i].start({QStringLiteral("--config"), remotes[i].settingsPath()});
        ASSERT_TRUE(remotes[i].waitForLine(QStringLiteral("source .*: connected")))
            << remotes[i].log().toStdString();
    }

    PacedRun run(port, {&venueBoard, &remoteBoards[0], &remoteBoards[1]});
    ASSERT_TRUE(run.connected());
    ASSERT_TRUE(run.until([&] { return run.caughtUp() && run.sent().size() > 20000; },
                          std::chrono::seconds(30)));
    for (std::size_t i = 0; i < 3; ++i) {
        run.takeLongestWait(i);
    }
    // The master has a replica in step with it, which a failover may promote.
    const auto online = [](int master) {
        return cli(master, {QStringLiteral("INFO"), QStringLiteral("replication")})
            .contains("state=online");
    };
    // Each way the master goes: what is done to it, and what it is.
    const auto failOver = [&](const char *what, const std::function<void(int)> &act) {
        // The sentinels agree on the master before it goes, and it has a replica in step with
        // it for a failover to promote.
        int was = 0;
        ASSERT_TRUE(run.until(
            [&] {
                was = sentinels[0].masterPort();
                return was != 0 && sentinels[1].masterPort() == was &&
                       sentinels[2].masterPort() == was && online(was);
            },
            std::chrono::seconds(60)));
        act(was);
        QElapsedTimer since;
        since.start();
        qint64 sentinelsTook = -1;
        qint64 asked = 0;
        ASSERT_TRUE(run.until(
            [&] {
                // The first sentinel to name another master, looked at every 100 ms.
                if (sentinelsTook < 0 && since.elapsed() >= asked + 100) {
                    asked = since.elapsed();
                    for (const Sentinel &sentinel : sentinels) {
                        const int now = sentinel.masterPort();
                        if (now != 0 && now != was && sentinelsTook < 0) {
                            sentinelsTook = since.elapsed();
                        }
                    }
                }
                return sentinelsTook >= 0 && run.caughtUp() &&
                       since.elapsed() > sentinelsTook + 500;
            },
            std::chrono::seconds(60)))
            << what << "\n"
            << venue.log().toStdString() << remotes[0].log().toStdString();
        std::cout << what << ": the sentinels named a new master after " << sentinelsTook
                  << " ms (down-after " << kDownAfterMs << " ms); the longest wait of the venue's "
                  << "board " << run.takeLongestWait(0) << " ms, of the remote boards "
                  << run.takeLongestWait(1) << " and " << run.takeLongestWait(2) << " ms\n";
        run.sendFor(std::chrono::milliseconds(1000));
    };
    // The master's replicas are cut off, and it dies before they are back: the new master
    // lacks the run's last entries, which the remotes have read.
    failOver("kill -9 of the master", [&](int master) {
        cli(master, {QStringLiteral("CLIENT"), QStringLiteral("KILL"), QStringLiteral("TYPE"),
                     QStringLiteral("replica")});
        run.sendFor(std::chrono::milliseconds(200));
        nodeAt(master).killNow();
    });
    failOver("SENTINEL FAILOVER", [&](int) {
        ASSERT_TRUE(run.until(
            [&] {
                return cli(sentinels[1].port(), {QStringLiteral("SENTINEL"),
                                                 QStringLiteral("FAILOVER"), kMaster}) == "OK";
            },
            std::chrono::seconds(30)));
    });
    failOver("SIGSTOP of the master", [&](int master) { nodeAt(master).pause(); });

    ASSERT_TRUE(run.until([&] { return run.caughtUp(); }, std::chrono::seconds(30)));
    const QByteArray expected = sha256(run.sent());
    EXPECT_EQ(sha256(venueBoard.received()), expected);
    for (const ScoreboardPeer &board : remoteBoards) {
        EXPECT_EQ(board.receivedSize(), run.sent().size());
        EXPECT_EQ(sha256(board.received()), expected);
    }
    // The venue wrote again, with the same IDs, what the new master lacked.
    EXPECT_TRUE(venue.log().contains(QStringLiteral("writing again, with the same IDs")))
        << venue.log().toStdString();
    // One line for each switch, everywhere (Sentinel may have made more switches than asked).
    for (ServiceProcess *service : {&venue, &remotes[0], &remotes[1]}) {
        EXPECT_GE(service->log().count(QStringLiteral(": the master is now ")), 3)
            << service->log().toStdString();
    }
    const QJsonObject bridge =
        statusOf(statusPort)[QStringLiteral("bridges")].toArray().first().toObject();
    const QJsonObject followed = bridge[QStringLiteral("sentinels")].toObject();
    EXPECT_EQ(followed[QStringLiteral("failovers")].toInt(),
              venue.log().count(QStringLiteral(": the master is now ")));
    EXPECT_EQ(followed[QStringLiteral("master")].toString(),
              QStringLiteral("127.0.0.1:%1").arg(sentinels[0].masterPort()));
    EXPECT_GT(followed[QStringLiteral("secondsWithoutMaster")].toDouble(), 0.0);
    const QByteArray metrics = statusGet(statusPort, "/metrics").second;
    EXPECT_TRUE(metrics.contains("\ntresqual_bridge_failovers_total{role=\"publish\""))
        << metrics.toStdString();
}

} // namespace
