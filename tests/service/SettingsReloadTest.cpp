// tresqual-relayd's reload as a child process, with the settings file as a hostile input: no
// spelling of a password reaches the log, a file that an editor is rewriting is never applied
// half-written, and nothing opens the relay to any source unless the file says so.

#include "service/ServiceProcess.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/RunEventsFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr in_addr_t kScoreboardHost = 0x7F010101; // 127.1.1.1
constexpr in_addr_t kRefusedHost = 0x7F000002;    // 127.0.0.2, outside 127.0.0.1/32

QString scoreboardLines(int n, int port)
{
    return QStringLiteral("Address4Tablo%1=127.1.1.1\nPort4Tablo%1=%2")
        .arg(n, 2, 10, QLatin1Char('0'))
        .arg(port);
}

// Every line that ends a reload, in order.
QStringList reloadResults(ServiceProcess &service)
{
    static const QRegularExpression result(
        QStringLiteral("(?m)^\\S+ (settings (?:not )?reloaded.*)$"));
    QStringList lines;
    for (auto match = result.globalMatch(service.log()); match.hasNext();) {
        lines << match.next().captured(1);
    }
    return lines;
}

// Writes lines as the settings, asks for a reload and gives the line that ends it.
QString reloadWith(ServiceProcess &service, const QStringList &lines)
{
    const qsizetype before = reloadResults(service).size();
    service.writeSettings(lines);
    service.signal(SIGHUP);
    if (!waitFor([&] { return reloadResults(service).size() > before; },
                 std::chrono::seconds(20))) {
        return QStringLiteral("no reload ended:\n") + service.log();
    }
    return reloadResults(service).last();
}

// Connects from 127.0.0.2 and sends what would be the source's first bytes.
UniqueFd forgedSource(int port, const char *bytes)
{
    UniqueFd socket = loopback::connectTo(port, kRefusedHost);
    if (socket.isOpen()) {
        ::send(socket.get(), bytes, std::strlen(bytes), MSG_NOSIGNAL);
    }
    return socket;
}

TEST(SettingsReload, LogNeverShowsAPasswordInAnySpelling)
{
    const int serverPort = loopback::freePort();
    ServiceProcess service;
    const QStringList good{QStringLiteral("Port4ZOLT=%1").arg(serverPort)};
    service.writeSettings(good);
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("server started on port \\d+")))
        << service.log().toStdString();

    const char *const spellings[] = {
        "publishTo=redis://:s3cret@127.0.0.1:1/scores",
        "Sourcefrom=redis://relay:s3cret@127.0.0.1:1/league",
        "PublishTo=redis://:s3cret#127.0.0.1/scores",
        "PublishTo=redis://:s3c;ret@127.0.0.1/scores",
        "PublishTo=redis://:s3c,ret@127.0.0.1/scores",
        "PublishTo=redis://:s3cret@127.0.0.1:port/scores",
        "PublishTo=@ByteArray(redis://:s3cret@127.0.0.1/scores)",
        "Backup=ftp://operator:s3cret@127.0.0.1/settings",
    };
    for (const char *spelling : spellings) {
        SCOPED_TRACE(spelling);
        EXPECT_TRUE(reloadWith(service, QStringList(good) << QString::fromUtf8(spelling))
                        .startsWith(QStringLiteral("settings not reloaded")))
            << service.log().toStdString();
    }
    EXPECT_FALSE(service.log().contains(QStringLiteral("s3c"))) << service.log().toStdString();
    EXPECT_TRUE(service.running());
}

// 200 reloads in 3 s while an editor rewrites the file in place, truncating it and writing it in
// pieces: no half-written file is applied, a source from an address outside the list is never
// taken, and the relay ends up with the whole file's settings.
TEST(SettingsReload, StormWhileTheFileIsRewrittenNeverLetsARefusedSourceIn)
{
    ScoreboardPeer first(0, kScoreboardHost);
    ScoreboardPeer second(0, kScoreboardHost);
    const int serverPort = loopback::freePort();
    ServiceProcess service;
    const QString port = QStringLiteral("Port4ZOLT=%1").arg(serverPort);
    const QString allow = QStringLiteral("SourceAllow=127.0.0.1/32");
    service.writeSettings({port, scoreboardLines(1, first.port()), allow});
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 1 linked: .*")))
        << service.log().toStdString();

    // Only the whole file holds the list: every piece of it lets anyone in.
    const QByteArray whole =
        ("[Settings]\n" + port + u'\n' + scoreboardLines(1, first.port()) + u'\n' +
         scoreboardLines(2, second.port()) + QStringLiteral("\nStatusListen=\n") + allow + u'\n')
            .toUtf8();
    const std::string path = service.settingsPath().toStdString();
    std::atomic<bool> editing{true};
    std::thread editor([&] {
        while (editing) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
            for (qsizetype at = 0; fd >= 0 && at < whole.size(); at += 40) {
                const auto piece =
                    static_cast<std::size_t>(std::min<qsizetype>(40, whole.size() - at));
                if (::write(fd, whole.constData() + at, piece) < 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    std::vector<UniqueFd> forged;
    for (int n = 0; n < 200; ++n) {
        service.signal(SIGHUP);
        if (n % 4 == 0) {
            forged.push_back(forgedSource(serverPort, "forged"));
        }
        runEventsFor(std::chrono::milliseconds(15)); // signals faster than a read takes
    }
    editing = false;
    editor.join();
    // Signals that come during a read make one more read, not one each.
    EXPECT_LT(reloadResults(service).size(), 50);

    // Once the file stands still, a reload finds nothing to change: the relay runs with the
    // whole file's settings. (A read under way when the editor stopped may still end first.)
    EXPECT_TRUE(waitFor(
        [&] {
            const qsizetype before = reloadResults(service).size();
            service.signal(SIGHUP);
            waitFor([&] { return reloadResults(service).size() > before; },
                    std::chrono::seconds(10));
            return reloadResults(service).last() == "settings reloaded: no change";
        },
        std::chrono::seconds(30)))
        << service.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return second.connections() == 1; })) << service.log().toStdString();
    const QString log = service.log();
    EXPECT_TRUE(log.contains(QStringLiteral("source refused from 127.0.0.2:")));
    EXPECT_FALSE(log.contains(QStringLiteral("source connected from 127.0.0.2")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("allowed sources"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("-> unlinked"))) << log.toStdString();
    EXPECT_EQ(first.receivedSize(), 0u);
    EXPECT_EQ(second.receivedSize(), 0u);
    EXPECT_EQ(first.connections(), 1);
    EXPECT_TRUE(service.running());
}

// A list of allowed sources is given up only in so many words (SourceAllow=*): not by a line
// lost, an empty value, a value written as a type, nor by a file too large to be read.
TEST(SettingsReload, NeverWidensAccessByAccident)
{
    ScoreboardPeer board(0, kScoreboardHost);
    const int serverPort = loopback::freePort();
    ServiceProcess service;
    const QStringList lines{QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                            scoreboardLines(1, board.port())};
    service.writeSettings(QStringList(lines) << QStringLiteral("SourceAllow=127.0.0.1/32"));
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 1 linked: .*")))
        << service.log().toStdString();

    const QString widening =
        QStringLiteral("settings not reloaded: SourceAllow is missing or empty, which would let "
                       "any address be the source; write SourceAllow=* for that. The relay goes "
                       "on as it was");
    EXPECT_EQ(reloadWith(service, lines), widening);
    EXPECT_EQ(reloadWith(service, QStringList(lines) << QStringLiteral("SourceAllow=")), widening);
    EXPECT_EQ(reloadWith(service, QStringList(lines)
                                      << QStringLiteral("SourceAllow=@ByteArray(10.9.9.9)")),
              QStringLiteral("settings not reloaded: the relay goes on as it was"));
    EXPECT_TRUE(service.log().contains(
        QStringLiteral("SourceAllow=@ByteArray(10.9.9.9): a value written as a type")));

    const QString padding = u';' + QString(1024 * 1024, u'x');
    const QString huge = reloadWith(
        service, QStringList(lines) << QStringLiteral("SourceAllow=127.0.0.1/32") << padding);
    EXPECT_TRUE(huge.startsWith(QStringLiteral("settings not reloaded: settings file %1: the file "
                                               "is larger than 1 MiB (")
                                    .arg(service.settingsPath())))
        << huge.toStdString();
    for (const QString &line : service.log().split(u'\n')) {
        EXPECT_LT(line.size(), 1000);
    }

    UniqueFd refused = forgedSource(serverPort, "refused");
    ASSERT_TRUE(service.waitForLine(QStringLiteral("source refused from 127\\.0\\.0\\.2:\\d+")))
        << service.log().toStdString();

    EXPECT_EQ(reloadWith(service, QStringList(lines) << QStringLiteral("SourceAllow=*")),
              QStringLiteral("settings reloaded: allowed sources \"127.0.0.1/32\" -> \"*\""));
    UniqueFd allowed = forgedSource(serverPort, "allowed");
    EXPECT_TRUE(waitFor([&] { return board.received() == "allowed"; }))
        << service.log().toStdString();
}

} // namespace
