// tresqual-relayd's doors of boards that connect in (BoardListen, WebSocketListen) under a flood
// of 10,000 connections from an address they do not allow, started with a low limit on open
// files: the refusals are summed up in a line or two, the TCP board gets the stream whole, and
// an allowed client that comes after the flood gets the whole run.

#include "fault/StreamUnderFlood.h"
#include "service/ServiceProcess.h"
#include "support/ConnectionFlood.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/PullClients.h"

#include <gtest/gtest.h>

namespace {

constexpr in_addr_t kAllowedHost = 0x7F000002; // 127.0.0.2

TEST(DoorFlood, TenThousandConnectionsAreSummedUpAndTheStreamGoesOnWhole)
{
    const int doorPort = loopback::freePort();
    const int webPort = loopback::freePort();
    ScoreboardPeer board;
    StreamUnderFlood stream(1024 * 1024, 10);
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(stream.port()),
                           QStringLiteral("BoardListen=127.0.0.1:%1").arg(doorPort),
                           QStringLiteral("WebSocketListen=127.0.0.1:%1").arg(webPort),
                           QStringLiteral("BoardAllow=127.0.0.2"),
                           QStringLiteral("Address4Tablo01=127.0.0.1"),
                           QStringLiteral("Port4Tablo01=%1").arg(board.port())});
    service.startWithOpenFileLimit(256, {QStringLiteral("--config"), service.settingsPath()});
    const bool started = service.waitForLine(QStringLiteral("WebSocket boards may connect .*")) &&
                         waitFor([&] { return board.connections() == 1; });
    stream.begin();
    ASSERT_TRUE(started) << service.log().toStdString();
    ConnectionFlood flood({doorPort, webPort}, 10000, 200);
    EXPECT_TRUE(flood.finish());
    EXPECT_TRUE(stream.finish());
    const std::string &bytes = stream.bytes();
    ASSERT_TRUE(waitFor([&] { return board.receivedSize() == bytes.size(); }));
    EXPECT_TRUE(board.received() == bytes);
    EXPECT_TRUE(service.running());

    PullClients clients;
    ASSERT_EQ(clients.connect(doorPort, 1, 0, kAllowedHost), 1);
    ASSERT_TRUE(
        waitFor([&] { return clients.received(0) == static_cast<std::int64_t>(bytes.size()); }));
    EXPECT_EQ(clients.sha256(0), PullClients::sha256Of(bytes));
    // The first refusal of each door's minute at once, the rest summed up when it is over.
    EXPECT_LE(service.log().count(QStringLiteral("refused")), 4) << service.log().toStdString();
}

} // namespace
