// tresqual-relayd under what systemd gives it, as a child process: a notification socket of the
// test's own, which receives its readiness, reloads, status, watchdog and stop; and standard
// error as the journal's stream, on which each line carries its priority instead of a time stamp.

#include "net/UniqueFd.h"
#include "service/ServiceProcess.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/QtPrinters.h"
#include "support/RunEventsFor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

using namespace std::chrono_literals;

// The service links only addresses with four non-zero parts; 127/8 is all loopback.
constexpr in_addr_t kScoreboardHost = 0x7F010101; // 127.1.1.1

// A datagram socket bound in a folder of its own, as systemd's NOTIFY_SOCKET is: it keeps
// every message received, each with the time it was read.
class NotifySocket
{
public:
    struct Message
    {
        QString text;
        std::chrono::steady_clock::time_point at;
    };

    NotifySocket()
    {
        m_socket.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(this->path());
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        m_bound = m_socket.isOpen() &&
                  ::bind(m_socket.get(), reinterpret_cast<const sockaddr *>(&address),
                         sizeof address) == 0;
    }

    bool bound() const { return m_bound; }
    QString path() const { return m_folder.filePath(QStringLiteral("notify")); }

    // Every message received so far, oldest first.
    const std::vector<Message> &messages()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
            if (count < 0) {
                break; // EAGAIN: nothing more waits
            }
            m_messages.push_back(
                {QString::fromUtf8(buffer, count), std::chrono::steady_clock::now()});
        }
        return m_messages;
    }
    // The index of the first message from index from on that starts with text; -1 if none.
    qsizetype find(const QString &text, qsizetype from = 0)
    {
        const std::vector<Message> &all = messages();
        for (auto k = static_cast<std::size_t>(from); k < all.size(); ++k) {
            if (all[k].text.startsWith(text)) {
                return static_cast<qsizetype>(k);
            }
        }
        return -1;
    }
    // Waits until a message from index from on starts with text; its index, or -1.
    qsizetype waitFor(const QString &text, qsizetype from = 0)
    {
        qsizetype found = -1;
        ::waitFor([&] { return (found = find(text, from)) >= 0; }, 20s);
        return found;
    }

private:
    QTemporaryDir m_folder;
    UniqueFd m_socket;
    bool m_bound = false;
    std::vector<Message> m_messages;
};

QString statusText(const NotifySocket::Message &message)
{
    const qsizetype at = message.text.indexOf(QStringLiteral("STATUS="));
    return at < 0 ? QString() : message.text.mid(at + 7).section(u'\n', 0, 0);
}

// The latest status line among messages; the watchdog's messages come in between.
QString latestStatus(const std::vector<NotifySocket::Message> &messages)
{
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (const QString text = statusText(*message); !text.isEmpty()) {
            return text;
        }
    }
    return {};
}

// READY=1 once the port listens, with the status; a status line as the source streams, at most
// one a second; RELOADING=1 (with the time) then READY=1 around a SIGHUP; WATCHDOG=1 at half the
// watchdog's interval; STOPPING=1 when SIGTERM begins the end.
TEST(Systemd, ServiceTellsReadinessStatusReloadsWatchdogAndStop)
{
    NotifySocket notify;
    ASSERT_TRUE(notify.bound());
    ScoreboardPeer board(0, kScoreboardHost);
    const int serverPort = loopback::freePort();
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                           QStringLiteral("Address4Tablo01=127.1.1.1"),
                           QStringLiteral("Port4Tablo01=%1").arg(board.port()),
                           QStringLiteral("Address4Tablo02=127.1.1.1"),
                           QStringLiteral("Port4Tablo02=%1").arg(loopback::freePort())});
    service.setEnvironmentValue(QStringLiteral("NOTIFY_SOCKET"), notify.path());
    service.setEnvironmentValue(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    service.start({QStringLiteral("--config"), service.settingsPath()});

    const qsizetype ready = notify.waitFor(QStringLiteral("READY=1"));
    ASSERT_GE(ready, 0) << service.log().toStdString();
    EXPECT_TRUE(loopback::isListening(serverPort)) << "ready only once it listens";
    EXPECT_EQ(statusText(notify.messages()[static_cast<std::size_t>(ready)]),
              QStringLiteral("no source, 0 of 2 scoreboards live, 0 bytes in the journal"));

    // A source that streams for a while: its status, at most about once a second.
    ASSERT_TRUE(waitFor([&] { return board.connections() == 1; }));
    SourcePeer source(serverPort);
    const auto streamStart = std::chrono::steady_clock::now();
    int sent = 0;
    while (std::chrono::steady_clock::now() - streamStart < 1500ms) {
        source.send("x");
        ++sent;
        runEventsFor(20ms); // a change every 20 ms, far more often than the status may go
    }
    const QString expected =
        QStringLiteral("source connected, 1 of 2 scoreboards live, %1 bytes in the journal")
            .arg(sent);
    ASSERT_TRUE(waitFor([&] { return latestStatus(notify.messages()) == expected; }))
        << latestStatus(notify.messages()).toStdString();
    const auto streamEnd = std::chrono::steady_clock::now();
    int statusLines = 0;
    for (const NotifySocket::Message &message : notify.messages()) {
        statusLines += message.text.startsWith(QStringLiteral("STATUS=")) ? 1 : 0;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(streamEnd - streamStart);
    EXPECT_LE(statusLines, seconds.count() + 2)
        << sent << " changes in " << seconds.count() << " s";

    const qsizetype beforeReload = static_cast<qsizetype>(notify.messages().size());
    service.signal(SIGHUP);
    const qsizetype reloading = notify.waitFor(QStringLiteral("RELOADING=1"), beforeReload);
    ASSERT_GE(reloading, 0);
    EXPECT_TRUE(notify.messages()[static_cast<std::size_t>(reloading)].text.contains(
        QRegularExpression(QStringLiteral("\nMONOTONIC_USEC=\\d+$"))));
    EXPECT_GE(notify.waitFor(QStringLiteral("READY=1"), reloading + 1), 0);

    EXPECT_GE(notify.waitFor(QStringLiteral("WATCHDOG=1")), 0);
    const qsizetype firstWatchdog = notify.find(QStringLiteral("WATCHDOG=1"));
    EXPECT_GE(notify.waitFor(QStringLiteral("WATCHDOG=1"), firstWatchdog + 1), 0)
        << "fed again and again";

    service.signal(SIGTERM);
    EXPECT_GE(notify.waitFor(QStringLiteral("STOPPING=1")), 0);
    ASSERT_TRUE(service.waitForExit());
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_FALSE(service.log().contains(QStringLiteral("systemd"))) << "nothing failed to send";
}

// A watchdog set for another process is not this one's to feed.
TEST(Systemd, WatchdogOfAnotherProcessIsLeftAlone)
{
    NotifySocket notify;
    ASSERT_TRUE(notify.bound());
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(loopback::freePort())});
    service.setEnvironmentValue(QStringLiteral("NOTIFY_SOCKET"), notify.path());
    service.setEnvironmentValue(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    service.setEnvironmentValue(QStringLiteral("WATCHDOG_PID"), QStringLiteral("1"));
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_GE(notify.waitFor(QStringLiteral("READY=1")), 0) << service.log().toStdString();
    runEventsFor(500ms); // five intervals of the watchdog's, with none fed
    EXPECT_EQ(notify.find(QStringLiteral("WATCHDOG=1")), -1);
}

struct JournalCase
{
    const char *name;
    bool sameFile; // JOURNAL_STREAM names standard error's own file, or another one
};

class JournalStream : public ::testing::TestWithParam<JournalCase>
{
};

// With standard error as the journal's stream, each line starts with its priority (information,
// a scoreboard's failure as a warning with the system's words, a reload that cannot be made as an
// error) and carries no time stamp; a JOURNAL_STREAM inherited for another file changes nothing.
TEST_P(JournalStream, LinesCarryPriorityOnlyWhenStandardErrorIsTheJournal)
{
    const QTemporaryDir folder;
    const QString errorPath = folder.filePath(QStringLiteral("stderr"));
    QFile(errorPath).open(QIODevice::WriteOnly);
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(errorPath).constData(), &status), 0);
    const auto inode = GetParam().sameFile ? status.st_ino : status.st_ino + 1;

    const int serverPort = loopback::freePort();
    ServiceProcess service;
    const QStringList settings{QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                               QStringLiteral("Address4Tablo01=127.1.1.1"),
                               QStringLiteral("Port4Tablo01=%1").arg(loopback::freePort())};
    service.writeSettings(settings);
    service.sendStandardErrorTo(errorPath);
    service.setEnvironmentValue(QStringLiteral("JOURNAL_STREAM"),
                                QStringLiteral("%1:%2").arg(status.st_dev).arg(inode));
    service.start({QStringLiteral("--config"), service.settingsPath()});
    const QString failed = QStringLiteral("scoreboard 1 failed: Can't connect to specified IP & "
                                          "port! Error = 111 (Connection refused)., trying again");
    ASSERT_TRUE(waitFor([&] { return service.log().contains(failed); }))
        << service.log().toStdString();
    service.writeSettings(settings + QStringList{QStringLiteral("Port4Zolt=1")});
    service.signal(SIGHUP);
    ASSERT_TRUE(waitFor([&] { return service.log().contains(QStringLiteral("not reloaded")); }));
    service.signal(SIGTERM);
    ASSERT_TRUE(service.waitForExit());

    const QString prefix = GetParam().sameFile
                               ? QString()
                               : QStringLiteral("\\d{4}-\\d\\d-\\d\\dT[\\d:.]+(Z|[+-][\\d:]+) ");
    const auto priority = [&](const char *number) {
        return GetParam().sameFile ? QStringLiteral("<%1>").arg(QLatin1String(number)) : QString();
    };
    const QStringList expected{
        priority("6") + QStringLiteral("server started on port %1").arg(serverPort),
        priority("6") + QStringLiteral("scoreboard 1 connecting to 127\\.1\\.1\\.1:\\d+"),
        priority("4") + QRegularExpression::escape(failed),
        priority("3") + QRegularExpression::escape(
                            QStringLiteral("settings file %1:5: Port4Zolt=1: unknown key; did "
                                           "you mean Port4ZOLT?")
                                .arg(service.settingsPath())),
        priority("3") + QStringLiteral("settings not reloaded: the relay goes on as it was"),
        priority("6") + QStringLiteral("server stopped"),
    };
    const QStringList lines = service.log().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), expected.size()) << service.log().toStdString();
    for (qsizetype k = 0; k < lines.size(); ++k) {
        EXPECT_TRUE(
            QRegularExpression(u'^' + prefix + expected[k] + u'$').match(lines[k]).hasMatch())
            << lines[k].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JournalStream,
                         ::testing::Values(JournalCase{"StandardErrorIsTheJournal", true},
                                           JournalCase{"AnotherFileIsTheJournal", false}),
                         [](const ::testing::TestParamInfo<JournalCase> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
