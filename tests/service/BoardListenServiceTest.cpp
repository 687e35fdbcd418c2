// tresqual-relayd with boards that connect in: from BoardListen in its settings file to the
// clients, their lines in the log, and their rows in the status and the metrics.

#include "net/DescriptorReserve.h"
#include "service/ServiceProcess.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/PullClients.h"
#include "support/Waiting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>

namespace {

// The body of the answer to GET path on port, or nothing.
QByteArray httpBody(int port, const char *path)
{
    const QByteArray answer = QByteArray::fromStdString(loopback::httpGet(port, path));
    const qsizetype body = answer.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : answer.mid(body + 4);
}

// Two clients, one there from the start and one late, get the whole run; a third beyond the
// limit is turned away; every one is in the log, the status and the metrics, which carry counts
// and no client's address.
TEST(BoardListenService, ServesClientsThatConnectInAndShowsThem)
{
    const int serverPort = loopback::freePort();
    const int doorPort = loopback::freePort();
    const int statusPort = loopback::freePort();
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                           QStringLiteral("BoardListen=127.0.0.1:%1").arg(doorPort),
                           QStringLiteral("BoardAllow=127.0.0.0/8"), QStringLiteral("BoardLimit=2"),
                           QStringLiteral("StatusListen=127.0.0.1:%1").arg(statusPort)});
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("server started on port %1").arg(serverPort)))
        << service.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return loopback::isListening(doorPort); }));

    PullClients clients;
    ASSERT_EQ(clients.connect(doorPort, 1), 1);
    ASSERT_TRUE(
        service.waitForLine(QStringLiteral("board connected in from 127\\.0\\.0\\.1:\\d+")));
    SourcePeer source(serverPort);
    const std::string first = patternBytes(100000, 4);
    ASSERT_TRUE(source.send(first));
    ASSERT_TRUE(waitFor([&] { return clients.received(0) == 100000; }));
    ASSERT_EQ(clients.connect(doorPort, 2), 2);
    ASSERT_TRUE(
        service.waitForLine(QStringLiteral("board refused from 127\\.0\\.0\\.1:\\d+: full")))
        << service.log().toStdString();
    const std::string second = patternBytes(50000, 5);
    ASSERT_TRUE(source.send(second));
    const std::string all = first + second;
    const auto size = static_cast<std::int64_t>(all.size());
    ASSERT_TRUE(
        waitFor([&] { return clients.received(0) == size && clients.received(1) == size; }));
    EXPECT_EQ(clients.sha256(0), PullClients::sha256Of(all));
    EXPECT_EQ(clients.sha256(1), PullClients::sha256Of(all));
    EXPECT_TRUE(waitFor([&] { return clients.closed(2); }));

    // The status is published now and then: it shows the clients within a while.
    QJsonObject door;
    EXPECT_TRUE(waitFor([&] {
        door = QJsonDocument::fromJson(httpBody(statusPort, "/status.json"))
                   .object()[QStringLiteral("boardClients")]
                   .toObject();
        return door[QStringLiteral("refused")].toInt() == 1;
    }));
    EXPECT_EQ(door[QStringLiteral("listen")].toString(),
              QStringLiteral("127.0.0.1:%1").arg(doorPort));
    EXPECT_EQ(door[QStringLiteral("connected")].toInt(), 2);
    EXPECT_EQ(door[QStringLiteral("refused")].toInt(), 1);
    const QJsonArray rows = door[QStringLiteral("clients")].toArray();
    ASSERT_EQ(rows.size(), 2);
    for (const QJsonValue &row : rows) {
        EXPECT_EQ(row[QStringLiteral("bytesSent")].toDouble(), static_cast<double>(size));
        EXPECT_TRUE(
            row[QStringLiteral("peer")].toString().startsWith(QStringLiteral("127.0.0.1:")));
        EXPECT_TRUE(row[QStringLiteral("cut")].isNull());
    }

    const QByteArray metrics = httpBody(statusPort, "/metrics");
    for (const QByteArray &line :
         {QByteArray("\ntresqual_board_clients{door=\"listen\"} 2\n"),
          QByteArray("\ntresqual_board_clients_refused_total{door=\"listen\"} 1\n"),
          QByteArray("\ntresqual_board_clients_accepted_total{door=\"listen\"} 2\n"),
          QByteArray("\ntresqual_board_clients_cut_total{door=\"listen\",reason=\"stalled\"} 0\n"),
          "\ntresqual_board_client_bytes_total{door=\"listen\"} " + QByteArray::number(2 * size) +
              "\n"}) {
        EXPECT_TRUE(metrics.contains(line)) << line.toStdString();
    }
    EXPECT_FALSE(metrics.contains("tresqual_board") && metrics.contains("127.0.0.1:"))
        << "no series names a client";
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(promtool.waitForStarted())
        << "promtool (Debian package prometheus) must be installed";
    promtool.write(metrics);
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(60000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAllStandardError().toStdString();
}

// A thousand clients at once, with the descriptor limit that the unit gives the service: each
// gets every byte of the run, the one that joins late too, and one that stops reading is cut
// once it has taken nothing for the stall time, while the others go on.
TEST(BoardListenService, AThousandClientsEachGetTheWholeRunAndAStalledOneIsCut)
{
    constexpr int kClients = 1000;
    ASSERT_EQ(DescriptorReserve::raiseSoftLimit(), 0);
    ASSERT_GE(DescriptorReserve::softLimit(), 2 * kClients + 100) << "the test needs descriptors";
    const int serverPort = loopback::freePort();
    const int doorPort = loopback::freePort();
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                           QStringLiteral("BoardListen=127.0.0.1:%1").arg(doorPort),
                           QStringLiteral("BoardAllow=127.0.0.1"),
                           QStringLiteral("BoardLimit=%1").arg(kClients + 1)});
    // As the unit's LimitNOFILE does.
    service.startWithOpenFileLimit(16384, {QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("server started on port %1").arg(serverPort)))
        << service.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return loopback::isListening(doorPort); }));

    PullClients clients;
    ASSERT_EQ(clients.connect(doorPort, kClients - 1), kClients - 1);
    ASSERT_EQ(clients.connect(doorPort, 1, 4096), 1); // the one that will stall
    const int stalled = kClients - 1;
    clients.setReading(stalled, false);
    ASSERT_TRUE(waitFor(
        [&] { return service.log().count(QStringLiteral("board connected in from")) == kClients; },
        std::chrono::seconds(60)))
        << service.log().count(QStringLiteral("board connected in from"));

    SourcePeer source(serverPort);
    std::string sent;
    for (unsigned k = 0; k < 4; ++k) { // 1 MiB: more than the stalled one's buffers
        const std::string piece = patternBytes(256 * 1024, 20 + k);
        sent += piece;
        ASSERT_TRUE(source.send(piece));
    }
    ASSERT_TRUE(service.waitForLine(
        QStringLiteral("board 127\\.0\\.0\\.1:\\d+ that connected in cut: took nothing for 10 s"),
        std::chrono::seconds(60)))
        << service.log().toStdString();
    ASSERT_EQ(clients.connect(doorPort, 1), 1); // late: the whole run all the same
    const int late = kClients;
    const auto size = static_cast<std::int64_t>(sent.size());
    ASSERT_TRUE(waitFor(
        [&] {
            for (int k = 0; k <= late; ++k) {
                if (k != stalled && clients.received(k) != size) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(120)));
    const QByteArray wanted = PullClients::sha256Of(sent);
    int matching = 0;
    for (int k = 0; k <= late; ++k) {
        matching += k != stalled && clients.sha256(k) == wanted;
    }
    EXPECT_EQ(matching, kClients);
    EXPECT_EQ(service.log().count(QStringLiteral("that connected in cut")), 1);
}

} // namespace
