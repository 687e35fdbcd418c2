// tresqual-relayd under a flood of connections to its port and to its status page, started with
// a low limit on open files (256, soft and hard, which it cannot raise): it stays, the source
// streams on to the scoreboard, and both doors answer once the flood is over.

#include "service/ServiceProcess.h"
#include "status/RawHttpClient.h"
#include "support/ConnectionFlood.h"
#include "support/Loopback.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ServiceFlood, FiveThousandConnectionsLeaveTheServiceAndTheStreamWhole)
{
    const int port = loopback::freePort();
    const int statusPort = loopback::freePort();
    ScoreboardPeer board;
    // The source's thread is started before any child process: ThreadSanitizer ends a process
    // that starts a thread after it has started one.
    const std::string bytes = patternBytes(2 * 1024 * 1024, 9);
    std::atomic<bool> linked = false;
    std::atomic<bool> sent = false;
    std::thread streaming([&] {
        while (!linked) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        SourcePeer source(port);
        for (std::size_t at = 0; at < bytes.size() && source.connected(); at += 4096) {
            source.send(bytes.substr(at, 4096));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        sent = source.connected();
    });
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(port),
                           QStringLiteral("StatusListen=127.0.0.1:%1").arg(statusPort),
                           QStringLiteral("Address4Tablo01=127.0.0.1"),
                           QStringLiteral("Port4Tablo01=%1").arg(board.port())});
    service.startWithOpenFileLimit(256, {QStringLiteral("--config"), service.settingsPath()});
    const bool started = service.waitForLine(QStringLiteral("status page at .*")) &&
                         waitFor([&] { return board.connections() == 1; });
    linked = true;
    if (!started) {
        streaming.join();
        FAIL() << service.log().toStdString();
    }
    ConnectionFlood flood({port, statusPort}, 5000, 200);
    EXPECT_TRUE(flood.finish());
    streaming.join();
    EXPECT_TRUE(sent);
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
