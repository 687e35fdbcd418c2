// tresqual-relayd end to end, as a child process: from its settings file to the scoreboards,
// through a scoreboard's death, the source's return, a reload and the end.

#include "service/ServiceProcess.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/RunEventsFor.h"
#include "support/Waiting.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/socket.h>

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
    // the fourth not linked: 0.0.0.0 is the window's empty address.
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                           scoreboardLines(1, firstPort), scoreboardLines(9, ninth.port()),
                           scoreboardLines(4, replacement.port(), "0.0.0.0")});
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("server started on port %1").arg(serverPort)))
        << service.log().toStdString();
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 1 linked: .*")));
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 9 linked: .*")));
    EXPECT_TRUE(service.log().contains(
        QStringLiteral("scoreboard 4 (0.0.0.0:%1) not linked: 0.0.0.0 stands for no address")
            .arg(replacement.port())));
    EXPECT_FALSE(service.log().contains(QStringLiteral("scoreboard 4 connecting")));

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

// A scoreboard that takes nothing more while it still holds megabytes to be sent cannot keep
// the service alive after SIGTERM: its link is closed at the stop's deadline, and said so.
TEST(Service, SlowScoreboardHoldsUpTheEndOnlyUntilTheDeadline)
{
    ScoreboardPeer slow(0, kScoreboardHost);
    const int serverPort = loopback::freePort();
    ServiceProcess service;
    service.writeSettings(
        {QStringLiteral("Port4ZOLT=%1").arg(serverPort), scoreboardLines(1, slow.port())});
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 1 linked: .*")))
        << service.log().toStdString();
    slow.setReading(false);
    SourcePeer source(serverPort);
    ASSERT_TRUE(source.send(patternBytes(16u * 1024 * 1024, 9)));

    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit()) << service.log().toStdString();
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_TRUE(service.log().contains(
        QStringLiteral("scoreboard 1 closed at the stop's deadline, before it had taken all "
                       "that was received")))
        << service.log().toStdString();
}

// Who may be the source, in the spelling that the README gives (unquoted, with commas): a
// connection from elsewhere changes nothing, and a reload that allows it lets it in.
TEST(Service, AllowedSourcesAreAppliedAndReloaded)
{
    ScoreboardPeer board(0, kScoreboardHost);
    const int serverPort = loopback::freePort();
    ServiceProcess service;
    const auto settings = [&](const char *allowed) {
        service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                               scoreboardLines(1, board.port()),
                               QStringLiteral("SourceAllow=") + QLatin1String(allowed)});
    };
    settings("10.1.2.0/24, 192.168.1.7");
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 1 linked: .*")))
        << service.log().toStdString();

    SourcePeer refused(serverPort);
    refused.send("junk");
    ASSERT_TRUE(service.waitForLine(QStringLiteral("source refused from 127\\.0\\.0\\.1:\\d+")));
    EXPECT_TRUE(refused.closedByRelay());
    // Nothing of what the refused source sent reaches the scoreboard later either.
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(board.receivedSize(), 0u);

    settings("10.1.2.0/24, 127.0.0.0/8");
    service.signal(SIGHUP);
    ASSERT_TRUE(service.waitForLine(QStringLiteral(
        "settings reloaded: allowed sources \"10\\.1\\.2\\.0/24, 192\\.168\\.1\\.7\" "
        "-> \"10\\.1\\.2\\.0/24, 127\\.0\\.0\\.0/8\"")))
        << service.log().toStdString();
    SourcePeer allowed(serverPort);
    ASSERT_TRUE(allowed.send("match"));
    EXPECT_TRUE(waitFor([&] { return board.received() == "match"; }));
}

// The journal keeps what its limit allows: a live scoreboard gets every byte, one linked later
// no more than the limit of what came before.
TEST(Service, JournalLimitHoldsLateScoreboardsToIt)
{
    ScoreboardPeer live(0, kScoreboardHost);
    ScoreboardPeer late(0, kScoreboardHost);
    const int serverPort = loopback::freePort();
    ServiceProcess service;
    QStringList lines{QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                      QStringLiteral("JournalLimitMiB=1"), scoreboardLines(1, live.port())};
    service.writeSettings(lines);
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 1 linked: .*")))
        << service.log().toStdString();

    SourcePeer source(serverPort);
    const std::string stream = patternBytes(3 * 1024 * 1024, 3);
    ASSERT_TRUE(source.send(stream));
    ASSERT_TRUE(waitFor([&] { return live.receivedSize() == stream.size(); }));
    ASSERT_TRUE(service.waitForLine(QStringLiteral("journal full at \\d+ bytes")));

    lines << scoreboardLines(2, late.port());
    service.writeSettings(lines);
    service.signal(SIGHUP);
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 2 linked: .*")))
        << service.log().toStdString();
    ASSERT_TRUE(source.send("tail"));
    ASSERT_TRUE(waitFor([&] { return live.receivedSize() == stream.size() + 4; }));
    EXPECT_TRUE(live.received() == stream + "tail");
    ASSERT_TRUE(waitFor([&] { return late.received().ends_with("tail"); }));
    EXPECT_LE(late.receivedSize(), 1024u * 1024u + 4u);
}

// A reload is all or nothing: a file with a mistake, or a port that is taken, leaves the relay
// as it was, relaying; a port that can be had moves the server, and the source, connected to the
// old one, is closed and said so; every reload ends with one line of what changed.
TEST(Service, ReloadAppliesAllOrNothingAndNeverEndsTheService)
{
    ScoreboardPeer board(0, kScoreboardHost);
    const int serverPort = loopback::freePort();
    ServiceProcess service;
    const auto settings = [&](const QString &portLine) {
        service.writeSettings({portLine, scoreboardLines(1, board.port())});
    };
    settings(QStringLiteral("Port4ZOLT=%1").arg(serverPort));
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 1 linked: .*")))
        << service.log().toStdString();
    auto source = std::make_unique<SourcePeer>(serverPort);
    std::string sent;
    const auto relays = [&](const std::string &bytes) {
        sent += bytes;
        return source->send(bytes) && waitFor([&] { return board.received() == sent; });
    };
    ASSERT_TRUE(relays("one "));

    settings(QStringLiteral("Port4ZOLT=abc"));
    service.signal(SIGHUP);
    ASSERT_TRUE(service.waitForLine(QStringLiteral("settings not reloaded: the relay goes on as "
                                                   "it was")))
        << service.log().toStdString();
    EXPECT_TRUE(service.log().contains(QStringLiteral("Port4ZOLT=abc: not a port number")));
    ASSERT_TRUE(relays("two "));

    const UniqueFd taken = loopback::listenOn(0, INADDR_ANY);
    const int takenPort = loopback::localPort(taken.get());
    settings(QStringLiteral("Port4ZOLT=%1").arg(takenPort));
    service.signal(SIGHUP);
    ASSERT_TRUE(service.waitForLine(
        QStringLiteral(
            "settings not reloaded: cannot listen on port %1: Can't bind socket! "
            "ERROR = 98 \\(Address already in use\\)\\.; the relay goes on on port %2 as it was")
            .arg(takenPort)
            .arg(serverPort)))
        << service.log().toStdString();
    ASSERT_TRUE(relays("three "));

    const int newPort = loopback::freePort();
    settings(QStringLiteral("Port4ZOLT=%1").arg(newPort));
    service.signal(SIGHUP);
    ASSERT_TRUE(service.waitForLine(
        QStringLiteral("settings reloaded: port %1 -> %2; source 127\\.0\\.0\\.1:\\d+ closed with "
                       "the old port")
            .arg(serverPort)
            .arg(newPort)))
        << service.log().toStdString();
    EXPECT_TRUE(source->closedByRelay());
    EXPECT_FALSE(loopback::isListening(serverPort));
    source = std::make_unique<SourcePeer>(newPort);
    ASSERT_TRUE(relays("four"));
    EXPECT_EQ(board.connections(), 1) << "the scoreboard stayed linked throughout";

    service.signal(SIGHUP);
    ASSERT_TRUE(service.waitForLine(QStringLiteral("settings reloaded: no change")));
    EXPECT_TRUE(service.running());
}

// Mistakes in the file stop the service before it starts anything, all of them said at once.
TEST(Service, SettingsWithMistakesEndItWithEachOne)
{
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=47310"), QStringLiteral("Port4Zolt=47310"),
                           QStringLiteral("Address4Tablo02=300.1.1.1")});
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForExit());
    EXPECT_EQ(service.exitCode(), 78);
    // Each after the file and its line, as compilers name a place.
    const QString prefix = QStringLiteral("tresqual-relayd: %1:").arg(service.settingsPath());
    EXPECT_EQ(service.log(),
              prefix +
                  QStringLiteral("3: Port4Zolt=47310: unknown key; did you mean Port4ZOLT?\n") +
                  prefix +
                  QStringLiteral("4: Address4Tablo02=300.1.1.1: not an IPv4 address in "
                                 "dotted-quad form, such as 192.168.1.20, nor an IPv6 address "
                                 "such as 2001:db8::21, nor a host name such as "
                                 "board-a.hall.example\n"));
}

// The password in its own file reaches Redis in the AUTH that opens the link, and never the
// log; a warning of the settings is logged as the service starts, and it runs on.
TEST(Service, SendsThePasswordFromItsFileAndLogsTheSettingsWarnings)
{
    const ScoreboardPeer redis; // stands in for Redis: it takes what the service sends
    ServiceProcess service;
    const QString password =
        QFileInfo(service.settingsPath()).dir().filePath(QStringLiteral("redis-password"));
    QFile file(password);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("pw-s3cret\n");
    file.close();
    const int serverPort = loopback::freePort();
    service.writeSettings(
        {QStringLiteral("Port4ZOLT=%1").arg(serverPort),
         QStringLiteral("Port4ZOLT=%1").arg(serverPort),
         QStringLiteral("PublishTo=redis://127.0.0.1:%1/scores").arg(redis.port()),
         QStringLiteral("RedisPasswordFile=") + password});
    service.start({QStringLiteral("--config"), service.settingsPath()});

    EXPECT_TRUE(waitFor([&] {
        return redis.received().find("$4\r\nAUTH\r\n$9\r\npw-s3cret\r\n") != std::string::npos;
    })) << redis.received();
    EXPECT_TRUE(service.waitForLine(
        QStringLiteral("settings file %1:2: Port4ZOLT is written on lines 2 and 3: the last one, "
                       "on line 3, is used")
            .arg(QRegularExpression::escape(service.settingsPath()))));
    EXPECT_TRUE(service.running());
    EXPECT_FALSE(service.log().contains(QStringLiteral("s3cret"))) << service.log().toStdString();
}

// The first line of the answer to GET path on port, or nothing.
std::string httpStatusLine(int port, const char *path)
{
    const std::string answer = loopback::httpGet(port, path);
    return answer.substr(0, answer.find("\r\n"));
}

// The status page is where StatusListen says, moves or goes with a reload, and one that cannot
// listen is a warning while the relay runs on.
TEST(Service, ServesItsStatusWhereTheSettingsSay)
{
    const int serverPort = loopback::freePort();
    const int statusPort = loopback::freePort();
    ServiceProcess service;
    const auto settings = [&](const QString &statusListen) {
        service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                               QStringLiteral("StatusListen=") + statusListen});
    };
    settings(QStringLiteral("127.0.0.1:%1").arg(statusPort));
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(
        QStringLiteral("status page at http://127\\.0\\.0\\.1:%1/").arg(statusPort)))
        << service.log().toStdString();
    EXPECT_EQ(httpStatusLine(statusPort, "/healthz"), "HTTP/1.1 200 OK");

    const UniqueFd taken = loopback::listenOn(0, INADDR_ANY);
    settings(QStringLiteral("127.0.0.1:%1").arg(loopback::localPort(taken.get())));
    service.signal(SIGHUP);
    ASSERT_TRUE(service.waitForLine(QStringLiteral("status page cannot listen on .*; the relay "
                                                   "runs without it")))
        << service.log().toStdString();
    EXPECT_FALSE(loopback::isListening(statusPort));
    EXPECT_TRUE(service.running());
    SourcePeer source(serverPort);
    EXPECT_TRUE(source.send("still relaying"));

    settings(QString());
    service.signal(SIGHUP);
    ASSERT_TRUE(service.waitForLine(QStringLiteral("settings reloaded: status page .* -> \"\"")))
        << service.log().toStdString();
}

} // namespace
