// tresqual-relayd under a flood of connections to its port and to its status page, started with
// a low limit on open files (256, soft and hard, which it cannot raise): it stays, the source
// streams on to the scoreboard, and both doors answer once the flood is over.

#include "fault/StreamUnderFlood.h"
#include "service/ServiceProcess.h"
#include "status/RawHttpClient.h"
#include "support/ConnectionFlood.h"
#include "support/Loopback.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceFlood, FiveThousandConnectionsLeaveTheServiceAndTheStreamWhole)
{
    const int statusPort = loopback::freePort();
    ScoreboardPeer board;
    StreamUnderFlood stream(2 * 1024 * 1024, 9);
    const int port = stream.port();
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(port),
                           QStringLiteral("StatusListen=127.0.0.1:%1").arg(statusPort),
                           QStringLiteral("Address4Tablo01=127.0.0.1"),
                           QStringLiteral("Port4Tablo01=%1").arg(board.port())});
    service.startWithOpenFileLimit(256, {QStringLiteral("--config"), service.settingsPath()});
    const bool started = service.waitForLine(QStringLiteral("status page at .*")) &&
                         waitFor([&] { return board.connections() == 1; });
    stream.begin();
    ASSERT_TRUE(started) << service.log().toStdString();
    ConnectionFlood flood({port, statusPort}, 5000, 200);
    EXPECT_TRUE(flood.finish());
    EXPECT_TRUE(stream.finish());
    const std::string &bytes = stream.bytes();
    ASSERT_TRUE(waitFor([&] { return board.receivedSize() == bytes.size(); }));
    EXPECT_TRUE(board.received() == bytes);
    EXPECT_TRUE(service.running());

    RawHttpClient client(statusPort);
    ASSERT_TRUE(client.send("GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const auto answer = client.readAnswer(false, std::chrono::seconds(60));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    SourcePeer again(port);
    ASSERT_TRUE(again.send("again"));
    EXPECT_TRUE(
        waitFor([&] { return board.received() == bytes + "again"; }, std::chrono::seconds(60)));
    EXPECT_FALSE(service.log().contains(QStringLiteral("accept"))) << service.log().toStdString();
}

} // namespace
