// The status of serial and UDP scoreboards: the JSON names each one's link and place, a serial
// line's settings and what it carries at most, and a UDP destination's datagrams sent and
// dropped; the metrics carry the same, clean for promtool.

#include "boards/SerialLineSettings.h"
#include "status/StatusServer.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/Promtool.h"
#include "support/PtyPair.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Relays five bytes through a real engine to a serial board on a pseudo-terminal and a UDP board
// on loopback, then reads both boards' figures back over HTTP. The figures belong to the engine,
// so the status server can start after the traffic and still report it. The wait for both boards'
// counters must come before the fetches, since exact counts are expected. Engine slots 0 and 1
// appear as slots 1 and 2 in the metrics.
TEST(LineStatus, JsonAndMetricsCarryEachLinksOwnFigures)
{
    TestEngine engine;
    QString error;
    ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
    ASSERT_TRUE(engine.Start(loopback::freePort()));
    PtyPair pty;
    SerialLineSettings line;
    // Only the speed is set; the other settings stay at their defaults, reported below as 8N1.
    // Such a byte takes ten bits on the line (start, eight data, stop), so the line carries at
    // most 19200 / 10 = 1920 bytes per second.
    line.speed = 19200;
    const int udpPort = loopback::freePort();
    engine.ConnectClient(0,
                         BoardTarget{QStringLiteral("serial:") + pty.boardEnd(), 0, line.text()});
    // Nothing in the test listens on this port. A UDP send needs no receiver, so the datagram
    // still counts as sent.
    engine.ConnectClient(1, QStringLiteral("udp:127.0.0.1"), udpPort);
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(source.send("hello"));
    ASSERT_TRUE(waitFor([&] {
        pty.poll();
        // The line's figures count what the port reports written, on a later turn of the loop.
        return pty.received() == "hello" && engine.scoreboardFigures(0).bytesSent == 5 &&
               engine.scoreboardFigures(1).datagramsSent == 1;
    }));

    StatusServer status{engine};
    const auto port = static_cast<quint16>(loopback::freePort());
    ASSERT_TRUE(status.start(QHostAddress::LocalHost, port, error)) << error.toStdString();
    QNetworkAccessManager network;
    const auto fetch = [&](const char *path) {
        // The caller owns the reply, hence the unique_ptr. Client and server share this thread, so
        // the reply can finish only while the wait lets events run.
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path))))));
        // EXPECT, because a fatal ASSERT returns void and cannot stand in a lambda that returns
        // the body.
        EXPECT_TRUE(waitFor([&] { return reply->isFinished(); }));
        return reply->readAll();
    };

    const QJsonArray boards = QJsonDocument::fromJson(fetch("/status.json"))
                                  .object()[QStringLiteral("scoreboards")]
                                  .toArray();
    ASSERT_EQ(boards.size(), 2);
    const QJsonObject serial = boards[0].toObject();
    EXPECT_EQ(serial[QStringLiteral("link")].toString(), QStringLiteral("serial"));
    EXPECT_EQ(serial[QStringLiteral("place")].toString(),
              QStringLiteral("serial:") + pty.boardEnd());
    EXPECT_EQ(serial[QStringLiteral("line")].toString(), QStringLiteral("19200,8N1"));
    EXPECT_EQ(serial[QStringLiteral("lineBytesPerSecond")].toDouble(), 1920.0);
    EXPECT_EQ(serial[QStringLiteral("bytesSent")].toDouble(), 5.0);
    const QJsonObject udp = boards[1].toObject();
    EXPECT_EQ(udp[QStringLiteral("link")].toString(), QStringLiteral("udp"));
    EXPECT_EQ(udp[QStringLiteral("place")].toString(),
              QStringLiteral("udp:127.0.0.1:%1").arg(udpPort));
    EXPECT_EQ(udp[QStringLiteral("datagramsSent")].toDouble(), 1.0);
    EXPECT_EQ(udp[QStringLiteral("datagramsDropped")].toDouble(), 0.0);
    // A datagram link has no line settings, so the key is left out altogether.
    EXPECT_FALSE(udp.contains(QStringLiteral("line")));

    const QByteArray metrics = fetch("/metrics");
    const QString text = QString::fromUtf8(metrics);
    for (const QString &sample :
         {QStringLiteral(
              "tresqual_scoreboard_line_bytes_per_second{slot=\"1\",address=\"serial:%1\"} "
              "1920")
              .arg(pty.boardEnd()),
          QStringLiteral("tresqual_scoreboard_datagrams_sent_total{slot=\"2\",address=\"udp:127.0."
                         "0.1:%1\"} 1")
              .arg(udpPort),
          QStringLiteral("tresqual_scoreboard_datagrams_dropped_total{slot=\"2\",address=\"udp:"
                         "127.0.0.1:%1\"} 0")
              .arg(udpPort)}) {
        // The newlines on both sides demand a whole line: a value of 19200 would not pass for
        // 1920.
        EXPECT_TRUE(text.contains(u'\n' + sample + u'\n')) << sample.toStdString();
    }
    // The text stops after the slot, so a sample for the UDP board is caught whatever its address.
    EXPECT_FALSE(text.contains(QStringLiteral("line_bytes_per_second{slot=\"2\"")));

    expectPromtoolFindsClean(metrics);
}

} // namespace
