// The status endpoint against a real relay with a live, a waiting and a down scoreboard: the
// JSON, the metrics as promtool reads them, the routes, how requests are read and bounded, the
// bound on connections, and the page as headless Chromium shows it.

#include "status/StatusServer.h"
#include "RawHttpClient.h"
#include "status/HttpRequestReader.h"
#include "status/StatusConnection.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using State = ScoreboardFigures::State;

struct Answer
{
    int status = 0;
    QString contentType;
    QByteArray body;
};

class StatusEndpoint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        ASSERT_TRUE(engine.Start(loopback::freePort()));
        // Slot 1 live, slot 2 tried again after each failure (as the service does), slot 3 not.
        engine.SetRelink(1, RelayEngine::Relink::Always);
        engine.ConnectClient(0, QStringLiteral("127.0.0.1"), board.port());
        engine.ConnectClient(1, QStringLiteral("127.0.0.1"), loopback::freePort());
        engine.ConnectClient(2, QStringLiteral("127.0.0.1"), loopback::freePort());
        ASSERT_TRUE(waitFor([&] {
            return engine.scoreboardFigures(0).state == State::Live &&
                   engine.scoreboardFigures(1).state == State::Waiting &&
                   engine.scoreboardFigures(2).state == State::Down;
        }));
        source = std::make_unique<SourcePeer>(engine.listeningPort());
        ASSERT_TRUE(source->send("hello"));
        ASSERT_TRUE(waitFor([&] { return board.received() == "hello"; }));
        ASSERT_TRUE(status.start(QHostAddress::LocalHost, statusPort, error))
            << error.toStdString();
    }

    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(statusPort).arg(QLatin1String(path));
    }

    Answer fetch(const char *path, const QByteArray &method = "GET")
    {
        QNetworkRequest request{QUrl(url(path))};
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method));
        EXPECT_TRUE(waitFor([&] { return reply->isFinished(); }));
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->header(QNetworkRequest::ContentTypeHeader).toString(), reply->readAll()};
    }

    // Runs program to its end while the relay and the endpoint go on answering.
    static bool run(QProcess &process, const QString &program, const QStringList &arguments,
                    const QByteArray &input = {})
    {
        process.start(program, arguments);
        if (!process.waitForStarted()) {
            return false;
        }
        process.write(input);
        process.closeWriteChannel();
        return waitFor([&] { return process.state() == QProcess::NotRunning; },
                       std::chrono::seconds(90)) &&
               process.exitStatus() == QProcess::NormalExit;
    }

    TestEngine engine;
    ScoreboardPeer board;
    std::unique_ptr<SourcePeer> source;
    StatusServer status{engine};
    const quint16 statusPort = static_cast<quint16>(loopback::freePort());
    QNetworkAccessManager network;
};

TEST_F(StatusEndpoint, JsonShowsTheServerTheSourceTheJournalAndEachScoreboard)
{
    const Answer answer = fetch("/status.json");
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.contentType.startsWith(QStringLiteral("application/json")));
    const QJsonObject json = QJsonDocument::fromJson(answer.body).object();
    EXPECT_EQ(json[u"server"][u"running"].toBool(), true);
    EXPECT_EQ(json[u"server"][u"port"].toInt(), engine.listeningPort());
    EXPECT_EQ(json[u"source"][u"connected"].toBool(), true);
    EXPECT_TRUE(json[u"source"][u"peer"].toString().startsWith(QStringLiteral("127.0.0.1:")));
    EXPECT_EQ(json[u"source"][u"bytes"].toInt(), 5);
    EXPECT_EQ(json[u"source"][u"chunks"].toInt(), 1);
    EXPECT_EQ(json[u"journal"][u"bytes"].toInt(), 5);
    EXPECT_EQ(json[u"journal"][u"limitBytes"].toInt(), 0) << "no limit set";
    EXPECT_EQ(json[u"journal"][u"complete"].toBool(), true);

    const QJsonArray scoreboards = json[u"scoreboards"].toArray();
    ASSERT_EQ(scoreboards.size(), 3);
    const char *const states[] = {"live", "waiting", "down"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject row = scoreboards[i].toObject();
        EXPECT_EQ(row[u"slot"].toInt(), i + 1);
        EXPECT_EQ(row[u"address"].toString(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(row[u"port"].toInt(), engine.linkPort(i));
        EXPECT_EQ(row[u"state"].toString(), QLatin1String(states[i]));
        EXPECT_FALSE(row[u"since"].toString().isEmpty());
        EXPECT_EQ(row[u"bytesSent"].toInt(), i == 0 ? 5 : 0);
        EXPECT_TRUE(row[u"bytesPerSecond"].isDouble());
        EXPECT_EQ(row[u"replayed"].toInt(), 0);
        EXPECT_EQ(row[u"lastError"].isNull(), i == 0);
    }
    EXPECT_EQ(scoreboards[1].toObject()[u"lastError"].toString(),
              QStringLiteral("Can't connect to specified IP & port! Error = 111."));
}

TEST_F(StatusEndpoint, MetricsAreCleanForPromtoolAndCarryEachScoreboard)
{
    const Answer answer = fetch("/metrics");
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.contentType.startsWith(QStringLiteral("text/plain; version=0.0.4")));
    const QString text = QString::fromUtf8(answer.body);
    for (const QString &line :
         {QStringLiteral("tresqual_source_connected 1"),
          QStringLiteral("tresqual_source_bytes_total 5"),
          QStringLiteral("tresqual_journal_bytes 5"),
          QStringLiteral("tresqual_sources_refused_total 0"),
          QStringLiteral("tresqual_source_holds_total 0"),
          QStringLiteral("tresqual_scoreboard_up{slot=\"1\",address=\"127.0.0.1:%1\"} 1")
              .arg(board.port()),
          QStringLiteral("tresqual_scoreboard_up{slot=\"2\",address=\"127.0.0.1:%1\"} 0")
              .arg(engine.linkPort(1)),
          QStringLiteral(
              "tresqual_scoreboard_bytes_sent_total{slot=\"1\",address=\"127.0.0.1:%1\"} 5")
              .arg(board.port()),
          QStringLiteral("tresqual_scoreboard_relinks_total{slot=\"3\",address=\"127.0.0.1:%1\"} 0")
              .arg(engine.linkPort(2))}) {
        EXPECT_TRUE(text.contains(u'\n' + line + u'\n')) << line.toStdString();
    }

    QProcess promtool;
    ASSERT_TRUE(run(promtool, QStringLiteral("promtool"),
                    {QStringLiteral("check"), QStringLiteral("metrics")}, answer.body))
        << "promtool (Debian package prometheus) must be installed";
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAllStandardOutput().toStdString()
                                      << promtool.readAllStandardError().toStdString();
}

TEST_F(StatusEndpoint, HealthFollowsTheServerAndOnlyItsRoutesAnswer)
{
    EXPECT_EQ(fetch("/healthz").status, 200);
    EXPECT_EQ(fetch("/nothing").status, 404);
    EXPECT_EQ(fetch("/metrics", "POST").status, 405);
    EXPECT_EQ(fetch("/status.json", "DELETE").status, 405);
    engine.Stop();
    EXPECT_EQ(fetch("/healthz").status, 503);
    EXPECT_EQ(fetch("/status.json").status, 200) << "a stopped relay still has a status";
}

// Clients that hold connections open cannot keep others out: at the bound, a new connection
// takes the place of one that waits between requests, or else of the one held longest, and the
// relay goes on relaying.
TEST_F(StatusEndpoint, ANewConnectionTakesThePlaceOfAnIdleOneOrTheOldest)
{
    std::vector<UniqueFd> held;
    for (int k = 0; k < StatusServer::kMaxConnections; ++k) {
        held.push_back(loopback::connectTo(statusPort));
        ASSERT_TRUE(held.back().isOpen());
    }
    const auto healthz = [](RawHttpClient &client) {
        EXPECT_TRUE(client.send("GET /healthz HTTP/1.1\r\n\r\n"));
        const auto answer = client.readAnswer();
        return answer ? answer->status : 0;
    };
    RawHttpClient late(statusPort);
    EXPECT_EQ(healthz(late), 200);
    EXPECT_TRUE(loopback::seesClosed(held[0].get())) << "none is idle: the oldest goes";
    EXPECT_FALSE(loopback::seesClosed(held[1].get(), std::chrono::milliseconds(1)));

    RawHttpClient later(statusPort);
    EXPECT_EQ(healthz(later), 200);
    EXPECT_TRUE(late.seesClosed()) << "answered and waiting, it goes before older ones";
    EXPECT_FALSE(loopback::seesClosed(held[1].get(), std::chrono::milliseconds(1)));

    ASSERT_TRUE(source->send(" again"));
    EXPECT_TRUE(waitFor([&] { return board.received() == "hello again"; }));
}

// How each request is taken: the status it gets, and whether the connection stays open for the
// next one (tried with a second request) or closes.
TEST_F(StatusEndpoint, ReadsRequestsWithinBoundsAndClosesAfterThoseItRefuses)
{
    const QByteArray get = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
    const auto headers = [](int count, int size) {
        QByteArray lines;
        for (int i = 0; i < count; ++i) {
            lines += "X-" + QByteArray::number(i) + ": " + QByteArray(size, 'a') + "\r\n";
        }
        return lines;
    };
    const struct
    {
        const char *what;
        QByteArray request;
        int status;
        bool staysOpen;
    } cases[] = {
        {"GET", get + "\r\n", 200, true},
        {"absolute target and query", "GET http://127.0.0.1/status.json?x=1 HTTP/1.1\r\n\r\n", 200,
         true},
        {"bare line feeds", "GET /metrics HTTP/1.1\nHost: x\n\n", 200, true},
        {"HTTP/1.0 closes", "GET /healthz HTTP/1.0\r\n\r\n", 200, false},
        {"Connection: close", get + "Connection: keep-alive, close\r\n\r\n", 200, false},
        {"small body dropped", "GET /healthz HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", 200,
         true},
        {"other method", "POST /healthz HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", 405, true},
        {"no such page", "GET /nothing HTTP/1.1\r\n\r\n", 404, true},
        {"request line too long",
         "GET /" + QByteArray(HttpRequestReader::kMaxRequestLineBytes, 'a') + " HTTP/1.1\r\n\r\n",
         414, false},
        {"header too long", get + headers(1, HttpRequestReader::kMaxHeaderLineBytes) + "\r\n", 431,
         false},
        {"too many headers", get + headers(HttpRequestReader::kMaxHeaders + 1, 1) + "\r\n", 431,
         false},
        {"headers too long together", get + headers(20, 1000) + "\r\n", 431, false},
        {"body too large", get + "Content-Length: 1025\r\n\r\n", 413, false},
        {"body of unknown length", get + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411, false},
        {"two lengths", get + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400, false},
        {"folded header", get + "X-A: a\r\n b\r\n\r\n", 400, false},
        {"space before colon", get + "X-A : a\r\n\r\n", 400, false},
        {"not a request line", "hello\r\n\r\n", 400, false},
        {"HTTP/2.0", "GET /healthz HTTP/2.0\r\n\r\n", 505, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpClient client(statusPort);
        ASSERT_TRUE(client.send(c.request));
        const auto answer = client.readAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.staysOpen) {
            ASSERT_TRUE(client.send(get + "\r\n"));
            const auto next = client.readAnswer();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->status, 200);
        } else {
            EXPECT_TRUE(answer->head.contains("\r\nConnection: close\r\n"));
            EXPECT_TRUE(client.seesClosed());
        }
    }
}

// HEAD is answered on every route with GET's headers and no body; other methods are told
// which ones are allowed.
TEST_F(StatusEndpoint, HeadGetsTheHeadersOfGetWithoutTheBody)
{
    for (const char *path : {"/", "/status.json", "/metrics", "/healthz", "/nothing"}) {
        SCOPED_TRACE(path);
        RawHttpClient client(statusPort);
        ASSERT_TRUE(client.send(QByteArray("GET ") + path + " HTTP/1.1\r\n\r\n" + "HEAD " + path +
                                " HTTP/1.1\r\n\r\n"));
        const auto got = client.readAnswer();
        const auto head = client.readAnswer(true);
        ASSERT_TRUE(got && head);
        EXPECT_EQ(head->head, got->head);
        EXPECT_TRUE(head->body.isEmpty());
        client.receive(std::chrono::milliseconds(200));
        EXPECT_TRUE(client.unread().isEmpty()) << "nothing follows the head";
    }
    RawHttpClient client(statusPort);
    ASSERT_TRUE(client.send("OPTIONS * HTTP/1.1\r\n\r\n"));
    const auto answer = client.readAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 405);
    EXPECT_TRUE(answer->head.contains("\r\nAllow: GET, HEAD\r\n"));
}

// Requests sent behind one another are answered one at a time, in order.
TEST_F(StatusEndpoint, AnswersPipelinedRequestsInOrder)
{
    RawHttpClient client(statusPort);
    ASSERT_TRUE(client.send("GET /healthz HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\n\r\n"
                            "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n"
                            "GET /healthz HTTP/1.1\r\n\r\n"));
    for (const int expected : {200, 404, 200}) {
        const auto answer = client.readAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, expected);
    }
    EXPECT_TRUE(client.seesClosed()) << "nothing is read after the request that closes";
}

// A client that trickles its request is closed at the deadline however steadily it sends, and
// is told why.
TEST_F(StatusEndpoint, ARequestTrickledPastItsDeadlineIsClosed)
{
    RawHttpClient client(statusPort);
    ASSERT_TRUE(client.send("GET /healthz HTTP/1.1\r\n"));
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start <
                          StatusConnection::kRequestDeadline + std::chrono::seconds(10)) {
        client.send("X-A: b\r\n"); // fails once closed, which the loop then sees
        closed = client.seesClosed(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, StatusConnection::kRequestDeadline / 2)
        << "not before the deadline (a coarse timer's)";
    EXPECT_TRUE(client.unread().startsWith("HTTP/1.1 408 Request Timeout\r\n"))
        << client.unread().toStdString();
}

// The page as a browser shows it, once its script has read the status: a row per scoreboard.
// A picture of it is left in the build tree to look at.
TEST_F(StatusEndpoint, PageShowsARowPerScoreboardInHeadlessChromium)
{
    const Answer page = fetch("/");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.contentType.startsWith(QStringLiteral("text/html")));
    EXPECT_FALSE(page.body.contains("http://")) << "the page needs nothing from elsewhere";

    const QTemporaryDir profile;
    const QString folder = QStringLiteral(TRESQUAL_TEST_OUTPUT_DIR);
    QDir().mkpath(folder);
    const QStringList common{QStringLiteral("--headless"),
                             QStringLiteral("--no-sandbox"),
                             QStringLiteral("--disable-gpu"),
                             QStringLiteral("--disable-quic"),
                             QStringLiteral("--no-first-run"),
                             QStringLiteral("--disable-background-networking"),
                             QStringLiteral("--disable-component-update"),
                             QStringLiteral("--disable-sync"),
                             QStringLiteral("--user-data-dir=") + profile.path(),
                             QStringLiteral("--virtual-time-budget=3000"),
                             QStringLiteral("--window-size=900,420")};
    QProcess dump;
    ASSERT_TRUE(run(dump, QStringLiteral("chromium"),
                    common + QStringList{QStringLiteral("--dump-dom"), url("/")}))
        << "chromium (Debian package chromium) must be installed";
    const QString dom = QString::fromUtf8(dump.readAllStandardOutput());
    EXPECT_EQ(dom.count(QStringLiteral("<tr class=\"scoreboard\">")), 3) << dom.toStdString();
    for (const char *state : {"live", "waiting", "down"}) {
        EXPECT_TRUE(dom.contains(QStringLiteral("<td data-label=\"State\" class=\"%1\">%1</td>")
                                     .arg(QLatin1String(state))))
            << state;
    }
    EXPECT_TRUE(dom.contains(QStringLiteral("listening on port %1").arg(engine.listeningPort())));

    QProcess picture;
    ASSERT_TRUE(run(picture, QStringLiteral("chromium"),
                    common + QStringList{QStringLiteral("--screenshot=") + folder +
                                             QStringLiteral("/status-page.png"),
                                         url("/")}));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/status-page.png")).size() > 0);
}

} // namespace
