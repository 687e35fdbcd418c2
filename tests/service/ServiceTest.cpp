// tresqual-relayd end to end, as a child process: from its settings file to the scoreboards,
// through a scoreboard's death, the source's return, a reload and the end.

#include "service/ServiceProcess.h"
#include "support/Loopback.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The service links only addresses with four non-zero parts; 127/8 is all loopback.
constexpr in_addr_t kScoreboardHost = 0x7F010101; // 127.1.1.1

QString scoreboardLines(int n, int port, const char *address = "127.1.1.1")
{
    return QStringLiteral("Address4Tablo%1=%2\nPort4Tablo%1=%3")
        .arg(n, 2, 10, QLatin1Char('0'))
        .arg(QString::fromLatin1(address))
        .arg(port);
}

TEST(Service, RelaysRelinksOutlivesItsSourceReloadsAndStops)
{
    auto first = std::make_unique<ScoreboardPeer>(0, kScoreboardHost);
    const int firstPort = first->port();
    ScoreboardPeer ninth(0, kScoreboardHost);
    ScoreboardPeer replacement(0, kScoreboardHost);
    const int serverPort = loopback::freePort();

    ServiceProcess service;
    // The first scoreboard as the window keeps it, the ninth beyond what the window shows, and
    // the fourth not linked: its address has a zero part.
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                           scoreboardLines(1, firstPort), scoreboardLines(9, ninth.port()),
                           scoreboardLines(4, replacement.port(), "127.0.0.1")});
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("server started on port %1").arg(serverPort)))
        << service.log().toStdString();
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 1 linked: .*")));
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 9 linked: .*")));
    EXPECT_FALSE(service.log().contains(QStringLiteral("scoreboard 4")));

    // A source's bytes reach both.
    auto source = std::make_unique<SourcePeer>(serverPort);
    ASSERT_TRUE(source->send("opening "));
    ASSERT_TRUE(
        waitFor([&] { return first->received() == "opening " && ninth.received() == "opening "; }));

    // The first scoreboard dies, and comes back on its port: a full replay, then the stream.
    first.reset();
    std::string sent = "opening ";
    ASSERT_TRUE(waitFor([&] {
        source->send("~");
        sent += '~';
        return service.log().contains(QStringLiteral("scoreboard 1 dead"));
    })) << service.log().toStdString();
    first = std::make_unique<ScoreboardPeer>(firstPort, kScoreboardHost);
    ASSERT_TRUE(waitFor([&] { return first->received() == sent; }, std::chrono::seconds(20)))
        << service.log().toStdString();
    EXPECT_TRUE(ninth.received() == sent);

    // The source closes and comes back: the server has kept listening.
    source.reset();
    ASSERT_TRUE(service.waitForLine(QStringLiteral("source 127\\.0\\.0\\.1:\\d+ closed")));
    EXPECT_TRUE(service.running());
    source = std::make_unique<SourcePeer>(serverPort);
    ASSERT_TRUE(source->send("again"));
    ASSERT_TRUE(waitFor(
        [&] { return first->received() == sent + "again" && ninth.received() == sent + "again"; }));

    // Reloading with the ninth scoreboard moved links it there and leaves the first alone.
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                           scoreboardLines(1, firstPort), scoreboardLines(9, replacement.port())});
    service.signal(SIGHUP);
    ASSERT_TRUE(waitFor([&] { return replacement.received() == "again"; }))
        << service.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return ninth.closedByRelay(); }));
    EXPECT_EQ(first->connections(), 1);
    ASSERT_TRUE(source->send("!"));
    ASSERT_TRUE(waitFor([&] { return first->received() == sent + "again!"; }));

    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit());
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_TRUE(service.log().contains(QStringLiteral("server stopped")));
    EXPECT_TRUE(waitFor([&] { return first->closedByRelay() && replacement.closedByRelay(); }));
    EXPECT_TRUE(replacement.received() == "again!") << "what was received went out first";
}

} // namespace
