// tresqual-relayd with scoreboards at host names and at IPv6 addresses, and a source over IPv6,
// in a mount namespace whose /etc/hosts the test writes: a name that stands for two addresses
// is linked through whichever answers, a name that stands for twenty is linked through the last
// of them, a name that the resolver does not know yet fails with its reason and is linked once
// it does, and SourceAllow judges the source over IPv6.

#include "service/ServiceProcess.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/Waiting.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

namespace {

// Writes content over path in place, keeping its inode: the file bound over /etc/hosts.
void rewriteInPlace(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(0));
    ASSERT_EQ(file.write(content), content.size());
}

QString row(int n, const QString &address, int port)
{
    return QStringLiteral("Address4Tablo%1=%2\nPort4Tablo%1=%3")
        .arg(n, 2, 10, QLatin1Char('0'))
        .arg(address)
        .arg(port);
}

TEST(HostNameService, LinksScoreboardsByNameAndIpv6AndTakesAnIpv6Source)
{
    if (!ServiceProcess::canUseOwnHosts()) {
        GTEST_SKIP() << "this machine lets no process have a mount namespace of its own "
                        "(unshare -m), which the test needs to give the service its hosts";
    }
    // boarda answers at ::1 only, boardb at 127.0.0.6 only: whichever address the resolver
    // gives first, the other must be tried too. boardc is unknown at first.
    ScoreboardPeer boardA(loopback::listenOnIpv6());
    ScoreboardPeer boardB(0, 0x7F000006);
    ScoreboardPeer boardC(0, 0x7F000007);
    ScoreboardPeer literal(loopback::listenOnIpv6());
    // boardd stands for twenty addresses, which the resolver gives in the file's order (each
    // as far from the relay's own as the others), and only the last answers.
    ScoreboardPeer boardD(0, 0x7F000093);
    const QTemporaryDir folder;
    const QString hosts = folder.filePath(QStringLiteral("hosts"));
    QByteArray known = "127.0.0.1 localhost\n127.0.0.5 boarda\n::1 boarda\n"
                       "127.0.0.6 boardb\n::1 boardb\n";
    for (int last = 128; last < 148; ++last) {
        known += "127.0.0." + QByteArray::number(last) + " boardd\n";
    }
    rewriteInPlace(hosts, known);

    const int serverPort = loopback::freePort();
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                           QStringLiteral("SourceAllow=::1"), row(1, "boarda", boardA.port()),
                           row(2, "boardb", boardB.port()), row(3, "boardc", boardC.port()),
                           row(4, "::1", literal.port()), row(5, "boardd", boardD.port())});
    service.startWithHosts(hosts, {QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 1 linked: .*")))
        << service.log().toStdString();
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 2 linked: .*")));
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 4 linked: .*")));
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 5 linked: .*")))
        << service.log().toStdString();
    ASSERT_TRUE(service.waitForLine(
        QStringLiteral("scoreboard 3 failed: cannot find host boardc: .+, trying again")))
        << service.log().toStdString();
    EXPECT_TRUE(service.log().contains(
        QStringLiteral("scoreboard 4 connecting to [::1]:%1").arg(literal.port())));

    // The source over IPv6 is allowed; over IPv4 it is not.
    const UniqueFd refused = loopback::connectTo(serverPort);
    ASSERT_TRUE(refused.isOpen()) << "the listener on :: takes IPv4 connections";
    ASSERT_TRUE(service.waitForLine(QStringLiteral("source refused from 127\\.0\\.0\\.1:%1")
                                        .arg(loopback::localPort(refused.get()))))
        << service.log().toStdString();
    const UniqueFd source = loopback::connectToIpv6(serverPort);
    ASSERT_TRUE(source.isOpen());
    ASSERT_TRUE(service.waitForLine(QStringLiteral("source connected from \\[::1\\]:%1")
                                        .arg(loopback::localPort(source.get()))))
        << service.log().toStdString();
    ASSERT_EQ(::send(source.get(), "opening", 7, MSG_NOSIGNAL), 7);
    ASSERT_TRUE(waitFor([&] {
        return boardA.received() == "opening" && boardB.received() == "opening" &&
               literal.received() == "opening" && boardD.received() == "opening";
    })) << service.log().toStdString();

    // The name comes into the hosts file: the next try looks it up anew and links it, with the
    // journal replayed.
    rewriteInPlace(hosts, known + "127.0.0.7 boardc\n");
    ASSERT_TRUE(waitFor([&] { return boardC.received() == "opening"; }, std::chrono::seconds(30)))
        << service.log().toStdString();
    EXPECT_EQ(boardA.connections(), 1);
    EXPECT_EQ(boardB.connections(), 1);
}

} // namespace
