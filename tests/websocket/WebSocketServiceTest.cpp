// tresqual-relayd's WebSocket door, end to end: clients of Python's websockets (Debian's
// python3-websockets, a client no one here wrote) get every chunk as one binary message, the
// page at / answers, and hostile clients (a wrong Origin, an oversized or malformed frame, a
// request that never ends or is too large) are each turned away or cut with a line in the log.

#include "bridge/TestCertificates.h"
#include "service/ServiceProcess.h"
#include "support/HeadlessChromium.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/Waiting.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kOrigin = QStringLiteral("http://good.example");

// The Python client (ws_client.py) with arguments, started; its output once it ends.
std::unique_ptr<QProcess> startClient(const QStringList &arguments)
{
    auto client = std::make_unique<QProcess>();
    client->start(kPython, QStringList{QStringLiteral(TRESQUAL_WS_CLIENT)} + arguments);
    EXPECT_TRUE(client->waitForStarted()) << "python3-websockets must be installed";
    return client;
}
QString outputOf(QProcess &client)
{
    EXPECT_TRUE(
        waitFor([&] { return client.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    return QString::fromUtf8(client.readAllStandardOutput()).trimmed() +
           QString::fromUtf8(client.readAllStandardError()).trimmed();
}

class WebSocketService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                               QStringLiteral("WebSocketListen=127.0.0.1:%1").arg(doorPort),
                               QStringLiteral("WebSocketOrigins=") + kOrigin,
                               QStringLiteral("BoardAllow=127.0.0.0/8")});
        service.start({QStringLiteral("--config"), service.settingsPath()});
        ASSERT_TRUE(service.waitForLine(
            QStringLiteral("WebSocket boards may connect on ws://127\\.0\\.0\\.1:%1/stream")
                .arg(doorPort)))
            << service.log().toStdString();
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/stream").arg(doorPort); }

    const int serverPort = loopback::freePort();
    const int doorPort = loopback::freePort();
    ServiceProcess service;
};

// One client there before the source speaks and one that comes late both get the whole run,
// byte for byte, in binary messages alone; the page answers at /, and an Origin that is not
// listed is turned away.
TEST_F(WebSocketService, EveryClientGetsTheWholeRunInBinaryMessages)
{
    const std::string first = patternBytes(120000, 11);
    const std::string second = patternBytes(80000, 12);
    const std::string all = first + second;
    const QString count = QString::number(all.size());
    const QString sha = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(all), QCryptographicHash::Sha256)
            .toHex());
    auto early = startClient({QStringLiteral("receive"), url(), count, kOrigin});
    ASSERT_TRUE(service.waitForLine(
        QStringLiteral("WebSocket board connected in from 127\\.0\\.0\\.1:\\d+")))
        << service.log().toStdString();
    SourcePeer source(serverPort);
    ASSERT_TRUE(source.send(first));
    auto late = startClient({QStringLiteral("receive"), url(), count, kOrigin});
    ASSERT_TRUE(waitFor([&] {
        return service.log().count(QStringLiteral("WebSocket board connected in from")) == 2;
    }));
    ASSERT_TRUE(source.send(second));
    for (QProcess *client : {early.get(), late.get()}) {
        const QStringList said = outputOf(*client).split(u' ');
        ASSERT_EQ(said.size(), 4) << said.join(u' ').toStdString();
        EXPECT_EQ(said[0], count);
        EXPECT_EQ(said[2], QStringLiteral("0")) << "no text message";
        EXPECT_EQ(said[3], sha);
    }

    auto stranger = startClient({QStringLiteral("receive"), url(), QStringLiteral("1"),
                                 QStringLiteral("http://evil.example")});
    EXPECT_EQ(outputOf(*stranger), QStringLiteral("refused 403"));
    EXPECT_TRUE(service.waitForLine(
        QStringLiteral("WebSocket board refused from 127\\.0\\.0\\.1:\\d+: its Origin "
                       "http://evil\\.example is not in WebSocketOrigins")))
        << service.log().toStdString();

    const std::string page = loopback::httpGet(doorPort, "/");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
    EXPECT_NE(page.find("Tresqual feed"), std::string::npos);
    EXPECT_TRUE(loopback::httpGet(doorPort, "/other").starts_with("HTTP/1.1 404 "));
}

// Each hostile client is bounded and told once: a request head that never ends is closed at the
// deadline, a malformed frame and an oversized message cut the client with the close code the
// protocol has for each, and a head larger than the status port takes is answered 431.
TEST_F(WebSocketService, HostileClientsAreCutOrTurnedAwayWithALine)
{
    // The first refusal is logged at once; those of the next minute are summed up after it.
    const UniqueFd slow = loopback::connectTo(doorPort);
    const std::string start = "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_GT(::send(slow.get(), start.data(), start.size(), MSG_NOSIGNAL), 0);
    EXPECT_TRUE(loopback::seesClosed(slow.get(), std::chrono::seconds(20)));
    EXPECT_TRUE(service.waitForLine(QStringLiteral(
        "WebSocket board refused from 127\\.0\\.0\\.1:\\d+: its request was not whole within "
        "10 s")))
        << service.log().toStdString();

    auto malformed = startClient({QStringLiteral("malformed"), QStringLiteral("127.0.0.1"),
                                  QString::number(doorPort), kOrigin});
    EXPECT_EQ(outputOf(*malformed), QStringLiteral("1002"));
    EXPECT_TRUE(service.waitForLine(QStringLiteral(
        "WebSocket board 127\\.0\\.0\\.1:\\d+ that connected in cut: it broke the WebSocket "
        "protocol \\(close code 1002\\)")))
        << service.log().toStdString();

    auto oversize =
        startClient({QStringLiteral("oversize"), url(), QStringLiteral("100000"), kOrigin});
    EXPECT_EQ(outputOf(*oversize), QStringLiteral("1009"));
    EXPECT_TRUE(service.waitForLine(
        QStringLiteral("WebSocket board 127\\.0\\.0\\.1:\\d+ that connected in cut: it sent a "
                       "frame or message larger than 64 KiB")))
        << service.log().toStdString();

    auto flood = startClient({QStringLiteral("flood"), url(), kOrigin});
    EXPECT_EQ(outputOf(*flood), QStringLiteral("closed"));
    EXPECT_TRUE(service.waitForLine(
        QStringLiteral("WebSocket board 127\\.0\\.0\\.1:\\d+ that connected in cut: it sent more "
                       "than 64 KiB a second")))
        << service.log().toStdString();

    const UniqueFd large = loopback::connectTo(doorPort);
    const std::string head = "GET /stream HTTP/1.1\r\nX-Filler: " + std::string(20000, 'a');
    ASSERT_GT(::send(large.get(), head.data(), head.size(), MSG_NOSIGNAL), 0);
    std::string answer(64, '\0');
    const ssize_t got = ::recv(large.get(), answer.data(), answer.size(), 0);
    EXPECT_TRUE(got > 0 && answer.starts_with("HTTP/1.1 431 ")) << answer;

    EXPECT_TRUE(service.running());
}

} // namespace

namespace {

// With a certificate and key the door speaks TLS: a client that trusts its authority gets the
// stream over wss://.
TEST(WebSocketServiceTls, ServesTheStreamOverWss)
{
    TestCertificates certificates;
    ASSERT_TRUE(TestCertificates::available() && certificates.make()) << "openssl is needed";
    const int serverPort = loopback::freePort();
    const int doorPort = loopback::freePort();
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                           QStringLiteral("WebSocketListen=127.0.0.1:%1").arg(doorPort),
                           QStringLiteral("WebSocketCertFile=") + certificates.path("server.crt"),
                           QStringLiteral("WebSocketKeyFile=") + certificates.path("server.key"),
                           QStringLiteral("BoardAllow=127.0.0.1")});
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(
        QStringLiteral("WebSocket boards may connect on wss://127\\.0\\.0\\.1:%1/stream")
            .arg(doorPort)))
        << service.log().toStdString();
    SourcePeer source(serverPort);
    const std::string sent = patternBytes(30000, 13);
    ASSERT_TRUE(source.send(sent));
    ASSERT_TRUE(
        waitFor([&] { return service.log().contains(QStringLiteral("source connected from")); }));

    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WS_CA"), certificates.path("ca.crt"));
    client.setProcessEnvironment(environment);
    client.start(kPython, {QStringLiteral(TRESQUAL_WS_CLIENT), QStringLiteral("receive"),
                           QStringLiteral("wss://127.0.0.1:%1/stream").arg(doorPort),
                           QString::number(sent.size())});
    const QStringList said = outputOf(client).split(u' ');
    ASSERT_EQ(said.size(), 4) << said.join(u' ').toStdString() << service.log().toStdString();
    EXPECT_EQ(said[3].toLatin1(),
              QCryptographicHash::hash(QByteArray::fromStdString(sent), QCryptographicHash::Sha256)
                  .toHex());
}

} // namespace

namespace {

// 64 clients at once, headless Chromium on the page at / among them: each gets the whole run,
// byte for byte, the browser as its page counts them; the browser's Origin is the page's own.
TEST(WebSocketServiceMany, SixtyFourClientsWithABrowserAmongThem)
{
    constexpr int kPythonClients = 63;
    const int serverPort = loopback::freePort();
    const int doorPort = loopback::freePort();
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(doorPort);
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(serverPort),
                           QStringLiteral("WebSocketListen=127.0.0.1:%1").arg(doorPort),
                           QStringLiteral("WebSocketOrigins=") + origin,
                           QStringLiteral("BoardAllow=127.0.0.1"),
                           QStringLiteral("BoardLimit=64")});
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("WebSocket boards may connect on .*")))
        << service.log().toStdString();
    SourcePeer source(serverPort);
    const std::string first = patternBytes(200000, 14);
    const std::string second = patternBytes(100000, 15);
    const std::string all = first + second;
    ASSERT_TRUE(source.send(first));
    auto many = startClient({QStringLiteral("many"),
                             QStringLiteral("ws://127.0.0.1:%1/stream").arg(doorPort),
                             QString::number(all.size()), origin, QString::number(kPythonClients)});
    ASSERT_TRUE(waitFor(
        [&] {
            return service.log().count(QStringLiteral("WebSocket board connected in from")) ==
                   kPythonClients;
        },
        std::chrono::seconds(30)))
        << service.log().toStdString();
    ASSERT_TRUE(source.send(second));

    const QString sha = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(all), QCryptographicHash::Sha256)
            .toHex());
    const QStringList lines = outputOf(*many).split(u'\n');
    ASSERT_EQ(lines.size(), kPythonClients) << lines.join(u'\n').toStdString();
    for (const QString &line : lines) {
        EXPECT_EQ(line, QStringLiteral("%1 %2").arg(all.size()).arg(line.section(u' ', 1, 1)) +
                            QStringLiteral(" 0 ") + sha);
    }

    // The page counts what its WebSocket brings while Chromium's virtual time runs, and that
    // time does not wait for the network: on a busy machine the dump may come before the last
    // message. A page that has not counted the whole run yet is loaded again, each time as a
    // new client that gets the whole run.
    const QString count = QStringLiteral("<span id=\"count\">%1</span>").arg(all.size());
    const QString live = QStringLiteral("<b id=\"state\">live</b>");
    QString dom;
    for (int attempt = 0; attempt < 5 && !(dom.contains(count) && dom.contains(live)); ++attempt) {
        const QTemporaryDir profile;
        QProcess browser;
        browser.start(QStringLiteral("chromium"),
                      headlessChromium(profile.path()) +
                          QStringList{QStringLiteral("--virtual-time-budget=5000"),
                                      QStringLiteral("--dump-dom"),
                                      QStringLiteral("http://127.0.0.1:%1/").arg(doorPort)});
        ASSERT_TRUE(browser.waitForStarted()) << "chromium must be installed";
        ASSERT_TRUE(waitFor([&] { return browser.state() == QProcess::NotRunning; },
                            std::chrono::seconds(90)));
        dom = QString::fromUtf8(browser.readAllStandardOutput());
    }
    EXPECT_TRUE(dom.contains(count)) << dom.toStdString();
    EXPECT_TRUE(dom.contains(live)) << dom.toStdString();
    EXPECT_TRUE(service.log().contains(QStringLiteral("WebSocket board connected in from")));
}

} // namespace
