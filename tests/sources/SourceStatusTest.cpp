// Every kind of source as the status endpoint tells it: a serial line that streams is connected
// on the page, in the JSON and in the metrics, and once it is unplugged it is lost there, with
// why, and the page's headline says so; a remote site's source, a stream in Redis, is named by
// its stream (its password masked), and a server with either listens on no port.

#include "bridge/RedisServer.h"
#include "bridge/StreamSource.h"
#include "engine/SerialSource.h"
#include "status/StatusServer.h"
#include "support/HeadlessChromium.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/PtyPair.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

// The relay's status endpoint on a free port of 127.0.0.1, and what it answers.
class StatusReader
{
public:
    explicit StatusReader(RelayEngine &engine)
        : m_status(engine)
    {}

    // Nothing is answered before this succeeds. On failure it returns false and the tests print
    // error.
    bool start(QString &error) { return m_status.start(QHostAddress::LocalHost, m_port, error); }
    StatusServer &server() { return m_status; }
    // The path must begin with a slash, as in /status.json. It is filled in after the port, so a
    // percent sign in it is not taken for a place marker.
    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path));
    }
    // Gets path and returns the body, also when the answer is an HTTP error such as 503. The
    // request and the server share this process, so the reply can finish only while waitFor lets
    // events run. A reply that never finishes is recorded as a failure, and the body is then
    // whatever has arrived.
    QByteArray fetch(const char *path, int *status = nullptr)
    {
        // The network manager leaves deleting a reply to its caller, hence the owning pointer.
        std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(QUrl(url(path)))));
        EXPECT_TRUE(waitFor([&] { return reply->isFinished(); }));
        if (status) {
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        }
        return reply->readAll();
    }
    // Each call is a new request, so two calls can see different states. Keep the object to
    // compare fields of one moment. A body that is not JSON gives an empty object, which lets a
    // waiting condition simply try again.
    QJsonObject json() { return QJsonDocument::fromJson(fetch("/status.json")).object(); }
    QJsonObject source() { return json()[QStringLiteral("source")].toObject(); }
    // The page as headless Chromium shows it once its script has run.
    QString page()
    {
        // A fresh profile for each call. It is declared before the process so that it is destroyed
        // after it, and the folder is not removed under a running browser.
        const QTemporaryDir profile;
        QProcess chromium;
        chromium.start(QStringLiteral("chromium"),
                       headlessChromium(profile.path()) +
                           QStringList{QStringLiteral("--virtual-time-budget=3000"),
                                       QStringLiteral("--dump-dom"), url("/")});
        // The relay goes on answering meanwhile.
        EXPECT_TRUE(chromium.waitForStarted())
            << "chromium (Debian package chromium) must be installed";
        // QProcess::waitForFinished would block this thread's events, and the page Chromium asks
        // for is served from this process: the browser would wait for an answer that could not
        // come.
        EXPECT_TRUE(waitFor([&] { return chromium.state() == QProcess::NotRunning; }, 90s));
        return QString::fromUtf8(chromium.readAllStandardOutput());
    }

private:
    StatusServer m_status;
    // Chosen once when the reader is made, so that start() and url() agree on it.
    const quint16 m_port = static_cast<quint16>(loopback::freePort());
    QNetworkAccessManager m_network;
};

// A server run for a source of kind, with one scoreboard linked.
void startFor(TestEngine &engine, SourceIdentity::Kind kind, const ScoreboardPeer &board)
{
    // ASSERT_TRUE needs a function that returns void, so the engine is filled in through a
    // reference and not returned.
    RelayConfig config;
    config.source = kind;
    config.scoreboards = {{QStringLiteral("127.0.0.1"), board.port(), true}};
    QString error;
    ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
}

TEST(SourceStatus, SerialLineIsConnectedWhileItStreamsAndLostWithWhyOnceUnplugged)
{
    // Declared first and so destroyed last: the source and the status server below are both built
    // on this engine.
    TestEngine engine;
    ScoreboardPeer board;
    startFor(engine, SourceIdentity::Kind::Serial, board);
    PtyPair pty;
    SerialLineSettings line;
    // Only the speed is set; the 8N1 expected further down comes from the defaults of the line
    // settings.
    line.speed = 19200;
    SerialSource console(engine, pty.boardEnd(), line, 0ms);
    console.start();
    StatusReader status(engine);
    QString error;
    ASSERT_TRUE(status.start(error)) << error.toStdString();
    const QString device = QStringLiteral("serial:") + pty.boardEnd();

    ASSERT_TRUE(pty.write("score"));
    // The bytes at the scoreboard show that the whole way from the line to the link works before
    // any figure is looked at. The status is then polled until it counts the same 5 bytes.
    ASSERT_TRUE(waitFor([&] { return board.received() == "score"; }));
    ASSERT_TRUE(waitFor([&] { return status.source()[u"bytes"].toInt() == 5; }));
    // One answer is kept, so that the server's and the source's fields are of the same moment.
    QJsonObject json = status.json();
    EXPECT_TRUE(json[u"server"][u"running"].toBool());
    EXPECT_TRUE(json[u"server"][u"port"].isNull()) << "it listens on no port";
    QJsonObject source = json[u"source"].toObject();
    EXPECT_TRUE(source[u"connected"].toBool());
    EXPECT_EQ(source[u"kind"].toString(), QStringLiteral("serial"));
    EXPECT_EQ(source[u"state"].toString(), QStringLiteral("connected"));
    EXPECT_EQ(source[u"peer"].toString(), device);
    EXPECT_EQ(source[u"line"].toString(), QStringLiteral("19200,8N1"));
    EXPECT_FALSE(source[u"since"].isNull());
    EXPECT_TRUE(source[u"lastFailure"].isNull());
    QString metrics = QString::fromUtf8(status.fetch("/metrics"));
    // The line breaks on both sides pin down a whole line: the name must begin it, so a comment
    // line about the metric does not match, and the value must be exactly 1, not 10.
    EXPECT_TRUE(metrics.contains(QStringLiteral("\ntresqual_source_connected 1\n")));
    EXPECT_TRUE(metrics.contains(QStringLiteral("\ntresqual_source_lost 0\n")));
    QString page = status.page();
    EXPECT_TRUE(page.contains(QStringLiteral("<header id=\"summary\" class=\"allLive\">")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("listening on no port (serial source)")));
    EXPECT_TRUE(page.contains(device + QStringLiteral(" at 19200,8N1 for ")));
    EXPECT_FALSE(page.contains(QStringLiteral("port 0")));

    pty.remove();
    // The loss is noticed some time after the line is gone, so the state is polled. Everything
    // checked after this relies on the source being lost already.
    ASSERT_TRUE(waitFor([&] { return status.source()[u"state"] == QStringLiteral("lost"); }))
        << "the line's end went unnoticed";
    source = status.source();
    EXPECT_FALSE(source[u"connected"].toBool());
    EXPECT_EQ(source[u"peer"].toString(), device) << "what was lost";
    EXPECT_TRUE(source[u"lastFailure"].toString().contains(pty.boardEnd()));
    EXPECT_FALSE(source[u"lastFailureAt"].isNull());
    metrics = QString::fromUtf8(status.fetch("/metrics"));
    EXPECT_TRUE(metrics.contains(QStringLiteral("\ntresqual_source_connected 0\n")));
    EXPECT_TRUE(metrics.contains(QStringLiteral("\ntresqual_source_lost 1\n")));
    int code = 0;
    // The code is filled in by this call and checked after it. The body has to name the device
    // even though the answer is an error.
    EXPECT_TRUE(status.fetch("/healthz", &code).contains(pty.boardEnd().toUtf8()));
    EXPECT_EQ(code, 503);
    page = status.page();
    EXPECT_TRUE(page.contains(QStringLiteral("<header id=\"summary\" class=\"someDown\">")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Scoring system lost")));
    EXPECT_TRUE(page.contains(QStringLiteral("LOST for ")));
    // The dumped page is markup, so the reason is looked for in its escaped form: a < in it would
    // stand there as &lt;.
    EXPECT_TRUE(page.contains(source[u"lastFailure"].toString().toHtmlEscaped()));
}

TEST(SourceStatus, StreamIsNamedByItsMaskedUrlAndTheServerListensOnNoPort)
{
    // A missing Redis skips this test, whereas a missing Chromium fails the one above.
    if (!RedisServer::available()) {
        GTEST_SKIP() << "redis-server (Debian package redis-server) is not installed";
    }
    RedisServer redis;
    // The server demands a password so that the URL has to carry one, which gives the masking
    // something to hide.
    ASSERT_TRUE(redis.start(false, {QStringLiteral("--requirepass"), QStringLiteral("secret")}));
    TestEngine engine;
    ScoreboardPeer board;
    startFor(engine, SourceIdentity::Kind::Stream, board);
    RedisUrl url;
    QString reason;
    ASSERT_TRUE(RedisUrl::parse(
        QStringLiteral("redis://:secret@127.0.0.1:%1/venue:scores").arg(redis.port()), url, reason))
        << reason.toStdString();
    StreamSource stream(engine, url);
    stream.start();
    StatusReader status(engine);
    // The function holds stream by reference and is called later, so stream must outlive the
    // status server. Being declared before it, it is destroyed after it.
    status.server().setBridges([&] { return std::vector<BridgeFigures>{stream.figures()}; });
    QString error;
    ASSERT_TRUE(status.start(error)) << error.toStdString();

    ASSERT_TRUE(waitFor([&] { return status.source()[u"connected"].toBool(); }));
    // The raw body is searched before it is parsed, so the password would be found in whichever
    // field it turned up. The same bytes are then parsed for the checks below.
    const QByteArray body = status.fetch("/status.json");
    EXPECT_FALSE(body.contains("secret"));
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    EXPECT_TRUE(json[u"server"][u"port"].isNull()) << "it listens on no port";
    EXPECT_EQ(json[u"server"][u"sourceStream"].toString(), url.masked());
    const QJsonObject source = json[u"source"].toObject();
    EXPECT_EQ(source[u"kind"].toString(), QStringLiteral("stream"));
    EXPECT_EQ(source[u"peer"].toString(), url.masked());
    EXPECT_TRUE(source[u"line"].isNull());
    EXPECT_TRUE(QString::fromUtf8(status.fetch("/metrics"))
                    .contains(QStringLiteral("\ntresqual_source_connected 1\n")));

    redis.stop();
    // Redis is not started again, so the state stays lost for the two requests that follow. The
    // peer must still be named, and still masked, after the loss.
    ASSERT_TRUE(waitFor([&] { return status.source()[u"state"] == QStringLiteral("lost"); }));
    EXPECT_TRUE(status.source()[u"lastFailure"].toString().contains(QStringLiteral("Redis")));
    EXPECT_EQ(status.source()[u"peer"].toString(), url.masked());
}

} // namespace
