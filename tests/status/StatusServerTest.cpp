// The status endpoint against a real relay with a live, a waiting and a down scoreboard, on a
// clock that the tests move: the JSON, the metrics as promtool reads them and the shipped alert
// rules fire on them, the routes and health, how requests are read and bounded, the bound on
// connections, and the page as headless Chromium shows it.

#include "status/StatusServer.h"
#include "RawHttpClient.h"
#include "status/HttpRequestReader.h"
#include "status/RelayStatus.h"
#include "status/StatusConnection.h"
#include "support/HeadlessChromium.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestClock.h"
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

#include <map>
#include <memory>
#include <optional>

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
        engine.setClock(clock);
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

    // Starts a second endpoint on the relay, with the status periods of times; its port, or 0.
    quint16 startQuick(const RelayTimes &times)
    {
        engine.setTimes(times);
        quick = std::make_unique<StatusServer>(engine);
        const auto port = static_cast<quint16>(loopback::freePort());
        QString error;
        EXPECT_TRUE(quick->start(QHostAddress::LocalHost, port, error)) << error.toStdString();
        return quick->isListening() ? port : 0;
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

    // promtool's unit tests of the alert rules, tests as a file of them, pass.
    static void passesRuleTests(const QString &tests)
    {
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("tests.yml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(tests.toUtf8());
        file.close();
        QProcess promtool;
        ASSERT_TRUE(run(promtool, QStringLiteral("promtool"),
                        {QStringLiteral("test"), QStringLiteral("rules"), file.fileName()}))
            << "promtool (Debian package prometheus) must be installed";
        EXPECT_EQ(promtool.exitCode(), 0)
            << promtool.readAllStandardOutput().toStdString()
            << promtool.readAllStandardError().toStdString() << tests.toStdString();
    }

    TestClock clock; // outlives the engine
    TestEngine engine;
    ScoreboardPeer board;
    std::unique_ptr<SourcePeer> source;
    StatusServer status{engine};
    const quint16 statusPort = static_cast<quint16>(loopback::freePort());
    std::unique_ptr<StatusServer> quick; // a second endpoint, on periods of the test's own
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
    EXPECT_TRUE(json[u"server"][u"sourceStream"].isNull()) << "its source connects to its port";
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
        EXPECT_EQ(row[u"seconds"].toInt(-1), 0) << "the test's clock stands still";
        EXPECT_EQ(row[u"connectFailures"].toInt(), i == 0 ? 0 : 1);
        EXPECT_EQ(row[u"relinks"].toInt(), 0);
        EXPECT_TRUE(row[u"history"].isArray());
        EXPECT_EQ(row[u"bytesSent"].toInt(), i == 0 ? 5 : 0);
        EXPECT_TRUE(row[u"bytesPerSecond"].isDouble());
        EXPECT_EQ(row[u"replayed"].toInt(), 0);
        EXPECT_EQ(row[u"lastError"].isNull(), i == 0);
    }
    EXPECT_EQ(
        scoreboards[1].toObject()[u"lastError"].toString(),
        QStringLiteral("Can't connect to specified IP & port! Error = 111 (Connection refused)."));
}

TEST_F(StatusEndpoint, MetricsAreCleanForPromtoolAndCarryEachScoreboard)
{
    const Answer answer = fetch("/metrics");
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.contentType.startsWith(QStringLiteral("text/plain; version=0.0.4")));
    const QString text = QString::fromUtf8(answer.body);
    for (const QString &line :
         {QStringLiteral("tresqual_build_info{version=\"%1\"} 1")
              .arg(QLatin1String(TRESQUAL_VERSION)),
          QStringLiteral("tresqual_source_connected 1"),
          QStringLiteral("tresqual_source_bytes_total 5"),
          QStringLiteral("tresqual_source_connection_bytes 5"),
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
              .arg(engine.linkPort(2)),
          QStringLiteral("tresqual_scoreboard_connect_failures_total{slot=\"3\",address=\"127.0."
                         "0.1:%1\"} 1")
              .arg(engine.linkPort(2)),
          QStringLiteral("tresqual_scoreboard_state{slot=\"2\",address=\"127.0.0.1:%1\",state="
                         "\"waiting\"} 1")
              .arg(engine.linkPort(1)),
          QStringLiteral("tresqual_scoreboard_state{slot=\"2\",address=\"127.0.0.1:%1\",state="
                         "\"live\"} 0")
              .arg(engine.linkPort(1)),
          QStringLiteral("tresqual_scoreboard_state{slot=\"3\",address=\"127.0.0.1:%1\",state="
                         "\"down\"} 1")
              .arg(engine.linkPort(2))}) {
        EXPECT_TRUE(text.contains(u'\n' + line + u'\n')) << line.toStdString();
    }
    for (const char *name : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                             "process_open_fds", "process_max_fds", "process_start_time_seconds",
                             "tresqual_scoreboard_state_since_timestamp_seconds"}) {
        EXPECT_TRUE(text.contains(QStringLiteral("\n# TYPE %1 ").arg(QLatin1String(name)))) << name;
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

    // A relay whose source is a stream is healthy only while it can read the stream.
    BridgeFigures stream;
    stream.role = QStringLiteral("source");
    stream.url = QStringLiteral("redis://***@db/match");
    status.setBridges([&] { return std::vector<BridgeFigures>{stream}; });
    ASSERT_TRUE(waitFor([&] { return fetch("/healthz").status == 503; }));
    EXPECT_EQ(fetch("/healthz").body,
              QByteArray("the source's stream cannot be read: Redis does not answer\n"));
    const QJsonObject json = QJsonDocument::fromJson(fetch("/status.json").body).object();
    EXPECT_EQ(json[u"server"][u"sourceStream"].toString(), stream.url);
    stream.connected = true;
    ASSERT_TRUE(waitFor([&] { return fetch("/healthz").status == 200; }));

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
    RelayTimes times = engine.times();
    times.statusRequestDeadline = std::chrono::seconds(1);
    const quint16 port = startQuick(times);
    ASSERT_NE(port, 0);

    RawHttpClient client(port);
    ASSERT_TRUE(client.send("GET /healthz HTTP/1.1\r\n"));
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start <
                          times.statusRequestDeadline + std::chrono::seconds(10)) {
        client.send("X-A: b\r\n"); // fails once closed, which the loop then sees
        closed = client.seesClosed(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, times.statusRequestDeadline / 2)
        << "not before the deadline (a coarse timer's)";
    EXPECT_TRUE(client.unread().startsWith("HTTP/1.1 408 Request Timeout\r\n"))
        << client.unread().toStdString();
}

// Between requests a connection is kept for the idle time, and closed after it without a word;
// one that has not yet sent anything is idle too.
TEST_F(StatusEndpoint, AConnectionIdleBetweenRequestsIsClosed)
{
    RelayTimes times = engine.times();
    times.statusIdleTimeout = std::chrono::milliseconds(500);
    const quint16 port = startQuick(times);
    ASSERT_NE(port, 0);

    RawHttpClient silent(port);
    RawHttpClient answered(port);
    ASSERT_TRUE(answered.send("GET /healthz HTTP/1.1\r\n\r\n"));
    const auto got = answered.readAnswer();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(answered.seesClosed(times.statusIdleTimeout / 4)) << "kept while it may be reused";
    EXPECT_TRUE(answered.seesClosed(times.statusIdleTimeout + std::chrono::seconds(10)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, times.statusIdleTimeout / 2)
        << "not before the idle time (a coarse timer's)";
    EXPECT_TRUE(silent.seesClosed(std::chrono::seconds(10)));
    EXPECT_TRUE(silent.unread().isEmpty()) << silent.unread().toStdString();
    EXPECT_TRUE(answered.unread().isEmpty()) << answered.unread().toStdString();
}

// The page as a browser shows it on a wall screen and on a phone, once its script has read the
// status: a headline, and a card per scoreboard that says how long it has been in its state, a
// board down counted from its first failure. Pictures of both are left in the build tree.
TEST_F(StatusEndpoint, PageTellsAnOutageAtAGlanceInHeadlessChromium)
{
    // 75 s of the match, in steps that the traffic's history records: the source sends more
    // and more, and the live board gets it all.
    std::string sent = "hello";
    for (int step = 1; step <= 15; ++step) {
        const std::string more(static_cast<std::size_t>(step) * 400, 'x');
        sent += more;
        ASSERT_TRUE(source->send(more));
        ASSERT_TRUE(waitFor([&] { return board.receivedSize() == sent.size(); }));
        clock.advance(TrafficHistory::kStep);
        ASSERT_TRUE(waitFor([&] {
            const QJsonObject json = QJsonDocument::fromJson(fetch("/status.json").body).object();
            return json[u"source"][u"history"].toArray().size() == step;
        }));
    }
    // Slot 2 linked anew: its outage begins now.
    engine.ConnectClient(1, QStringLiteral("127.0.0.1"), loopback::freePort());
    ASSERT_TRUE(waitFor([&] { return engine.scoreboardFigures(1).state == State::Waiting; }));
    ASSERT_TRUE(waitFor([&] {
        const QJsonObject json = QJsonDocument::fromJson(fetch("/status.json").body).object();
        return json[u"scoreboards"][1][u"state"].toString() == QLatin1String("waiting") &&
               json[u"scoreboards"][1][u"seconds"].toInt() == 0;
    }));

    const Answer page = fetch("/");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.contentType.startsWith(QStringLiteral("text/html")));
    const QByteArray links = QByteArray(page.body).replace("\"http://www.w3.org/2000/svg\"", "");
    EXPECT_FALSE(links.contains("http://") || links.contains("https://"))
        << "the page needs nothing from elsewhere";

    const QTemporaryDir profile;
    const QString folder = QStringLiteral(TRESQUAL_TEST_OUTPUT_DIR);
    QDir().mkpath(folder);
    const QStringList common = headlessChromium(profile.path()) +
                               QStringList{QStringLiteral("--hide-scrollbars"),
                                           QStringLiteral("--virtual-time-budget=3000")};
    QProcess dump;
    ASSERT_TRUE(run(dump, QStringLiteral("chromium"),
                    common + QStringList{QStringLiteral("--window-size=1920,1080"),
                                         QStringLiteral("--dump-dom"), url("/")}))
        << "chromium (Debian package chromium) must be installed";
    const QString dom = QString::fromUtf8(dump.readAllStandardOutput());
    EXPECT_TRUE(dom.contains(QStringLiteral("1 of 3 scoreboards live, 1 down, 1 not yet")))
        << dom.toStdString();
    EXPECT_TRUE(dom.contains(QStringLiteral("<header id=\"summary\" class=\"someDown\">")));
    EXPECT_TRUE(dom.contains(QStringLiteral("listening on port %1").arg(engine.listeningPort())));
    EXPECT_EQ(dom.count(QStringLiteral("<article class=\"card board ")), 3);
    for (const auto &[slot, state, duration] :
         {std::tuple{1, "live", "1 min 15 s"}, std::tuple{2, "waiting", "0 s"},
          std::tuple{3, "down", "1 min 15 s"}}) {
        EXPECT_TRUE(
            dom.contains(QStringLiteral("<article class=\"card board %1\" data-slot=\"%2\">")
                             .arg(state)
                             .arg(slot)))
            << state;
        EXPECT_TRUE(dom.contains(QStringLiteral("<span class=\"word\">%1</span> <span "
                                                "class=\"for\">%2</span>")
                                     .arg(QLatin1String(state), QLatin1String(duration))))
            << state;
    }

    for (const auto &[name, size] : {std::pair{"status-page-wall.png", "1920,1080"},
                                     std::pair{"status-page-phone.png", "390,844"}}) {
        const QString picture = folder + u'/' + QLatin1String(name);
        QFile::remove(picture);
        QProcess shot;
        ASSERT_TRUE(run(shot, QStringLiteral("chromium"),
                        common + QStringList{QStringLiteral("--window-size=") + QLatin1String(size),
                                             QStringLiteral("--screenshot=") + picture, url("/")}));
        EXPECT_GT(QFileInfo(picture).size(), 0) << name;
    }
}

// A board that was never up and comes up at one of the relay's tries has been linked, not
// linked again: its relinks stay 0.
TEST_F(StatusEndpoint, ABoardsFirstLinkIsNoRelink)
{
    ScoreboardPeer late(engine.linkPort(1));
    clock.advance(std::chrono::seconds(6));
    ASSERT_TRUE(waitFor([&] { return engine.scoreboardFigures(1).state == State::Live; }));
    EXPECT_EQ(engine.scoreboardFigures(1).relinks, 0);
}

// A board linked with the last 5 s of the stream, 10 s into it, gets none of what came before
// them; while it takes nothing it is "catching up" and as far behind as the oldest byte it waits
// for (the JSON, the metrics and the page say so), and once it has caught up it is live and 0 s
// behind.
TEST_F(StatusEndpoint, BoardLinkedWithTheRecentPastIsBehindUntilItCatchesUp)
{
    clock.advance(std::chrono::seconds(10));
    const std::string recent = patternBytes(4000 * 4096, 3); // more than loopback buffers hold
    for (std::size_t at = 0; at < recent.size(); at += 4096) {
        ASSERT_TRUE(engine.testJournal().JournalAppend(recent.data() + at, 4096));
    }
    ScoreboardPeer late;
    late.setReading(false);
    engine.ConnectClient(
        3, BoardTarget{QStringLiteral("127.0.0.1"), late.port(), {}, ReplayPolicy::lastSeconds(5)});
    ASSERT_TRUE(waitFor([&] { return engine.scoreboardFigures(3).state == State::Replaying; }));
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(engine.scoreboardFigures(3).secondsBehind, 3.0);

    QJsonObject row;
    ASSERT_TRUE(waitFor([&] {
        row = QJsonDocument::fromJson(fetch("/status.json").body)
                  .object()[u"scoreboards"][3]
                  .toObject();
        return row[u"secondsBehind"].toDouble() == 3.0;
    })) << QJsonDocument(row).toJson().toStdString();
    EXPECT_EQ(row[u"state"].toString(), QStringLiteral("replaying"));
    EXPECT_TRUE(QString::fromUtf8(fetch("/metrics").body)
                    .contains(QStringLiteral("tresqual_scoreboard_seconds_behind{slot=\"4\","
                                             "address=\"127.0.0.1:%1\"} 3\n")
                                  .arg(late.port())));
    const QTemporaryDir profile;
    QProcess dump;
    ASSERT_TRUE(run(dump, QStringLiteral("chromium"),
                    headlessChromium(profile.path()) +
                        QStringList{QStringLiteral("--virtual-time-budget=3000"),
                                    QStringLiteral("--dump-dom"), url("/")}));
    EXPECT_TRUE(
        QString::fromUtf8(dump.readAllStandardOutput())
            .contains(QStringLiteral("<span class=\"word\">catching up, 3 s behind</span>")));

    late.setReading(true);
    ASSERT_TRUE(waitFor([&] { return engine.scoreboardFigures(3).state == State::Live; },
                        std::chrono::seconds(30)));
    ASSERT_TRUE(waitFor([&] { return late.receivedSize() == recent.size(); }));
    EXPECT_TRUE(late.received() == recent) << "only the chunks of the last 5 s, whole";
    EXPECT_EQ(engine.scoreboardFigures(3).secondsBehind, 0.0);
}

// The series of a real run, scraped every 15 s of the test's clock: a scoreboard killed and
// brought back three times, the first time for two minutes, then the scoring system silent.
// The shipped alert rules, as promtool runs them on those series, call the board down after a
// minute and not before, flapping after its third return, and the source silent after five
// minutes without a byte. Along the way the board's outage is one, however many tries fail.
TEST_F(StatusEndpoint, ShippedAlertRulesFireOnTheSeriesOfARealOutage)
{
    engine.UnlinkClient(1);
    engine.UnlinkClient(2);
    std::optional<ScoreboardPeer> killed(std::in_place);
    const int port = killed->port();
    engine.SetRelink(3, RelayEngine::Relink::Always);
    engine.ConnectClient(3, QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(waitFor([&] { return engine.scoreboardFigures(3).state == State::Live; }));

    std::vector<std::map<QString, QString>> scrapes;
    std::vector<QString> outageStarts; // the board's state_since while it is down
    const QString slot4 = QStringLiteral("slot=\"4\",address=\"127.0.0.1:%1\"").arg(port);
    // Every live board has taken all it was sent: the clock's jump would otherwise find bytes
    // waiting for seconds, and the relay would cut the board as stalled.
    const auto allTaken = [&] {
        const auto journal = static_cast<std::size_t>(engine.journalBytes());
        return board.receivedSize() == journal &&
               (engine.scoreboardFigures(3).state != State::Live || !killed ||
                killed->receivedSize() == journal);
    };
    const auto scrape = [&](bool sourceSpeaks) {
        for (int k = 0; k < 3; ++k) {
            if (sourceSpeaks) {
                const qint64 before = engine.journalBytes();
                ASSERT_TRUE(source->send("score"));
                ASSERT_TRUE(waitFor([&] { return engine.journalBytes() == before + 5; }));
            }
            ASSERT_TRUE(waitFor(allTaken));
            clock.advance(std::chrono::seconds(5));
            ASSERT_TRUE(waitFor([&] {
                const State state = engine.scoreboardFigures(3).state;
                return state == State::Live || state == State::Waiting;
            }));
        }
        std::map<QString, QString> values;
        for (const QString &line : QString::fromUtf8(RelayStatus::metrics(engine)).split(u'\n')) {
            const qsizetype space = line.lastIndexOf(u' ');
            if (!line.startsWith(u'#') && space > 0) {
                values[line.left(space)] = line.mid(space + 1);
            }
        }
        if (values[QStringLiteral("tresqual_scoreboard_up{%1}").arg(slot4)] == u'0') {
            outageStarts.push_back(
                values[QStringLiteral("tresqual_scoreboard_state_since_timestamp_seconds{%1}")
                           .arg(slot4)]);
        }
        scrapes.push_back(std::move(values));
    };
    const auto live = [&](int times) {
        for (int k = 0; k < times; ++k) {
            scrape(true);
        }
    };
    const auto killFor = [&](int times) {
        killed.reset();
        ASSERT_TRUE(waitFor([&] { return engine.scoreboardFigures(3).state != State::Live; }));
        outageStarts.clear();
        live(times);
        EXPECT_EQ(std::count(outageStarts.begin(), outageStarts.end(), outageStarts.front()),
                  static_cast<long>(outageStarts.size()))
            << "the outage begins at the first failure and stays there";
        killed.emplace(port);
        live(1);
        ASSERT_EQ(engine.scoreboardFigures(3).state, State::Live);
    };
    live(4);    // 0:00-1:00 live
    killFor(8); // 1:00-3:00 down
    live(4);    // 3:15-4:15 live
    killFor(2); // down for 30 s
    live(2);
    killFor(2); // and again: flapping
    for (int k = 0; k < 24; ++k) {
        scrape(false); // six minutes without a byte from the scoring system
    }
    EXPECT_EQ(engine.scoreboardFigures(3).relinks, 3);
    EXPECT_GE(engine.scoreboardFigures(3).connectFailures, 3 * 2);

    // Every series, its value at each scrape ("_" where it had none).
    QString series;
    std::map<QString, QStringList> byName;
    for (std::size_t k = 0; k < scrapes.size(); ++k) {
        for (const auto &[name, value] : scrapes[k]) {
            QStringList &values = byName[name];
            while (values.size() < static_cast<qsizetype>(k)) {
                values << QStringLiteral("_");
            }
            values << value;
        }
    }
    // As Prometheus stores them, with the instance's label.
    const QString instance = QStringLiteral("instance=\"venue:9180\"");
    for (const auto &[name, values] : byName) {
        const QString labelled = name.endsWith(u'}') ? name.chopped(1) + u',' + instance + u'}'
                                                     : name + u'{' + instance + u'}';
        series += QStringLiteral("      - series: '%1'\n        values: '%2'\n")
                      .arg(labelled, values.join(u' '));
    }
    const QString killedLabels = QStringLiteral("slot: '4', address: '127.0.0.1:%1', instance: "
                                                "'venue:9180'")
                                     .arg(port);
    const QString tests = QStringLiteral(R"(rule_files:
  - %1
evaluation_interval: 15s
tests:
  - interval: 15s
    input_series:
%2
    alert_rule_test:
      - {eval_time: 1m45s, alertname: TresqualScoreboardDown, exp_alerts: []}
      - eval_time: 2m45s
        alertname: TresqualScoreboardDown
        exp_alerts:
          - exp_labels: {severity: critical, %3}
            exp_annotations:
              summary: "Scoreboard 4 (127.0.0.1:%4) is not live"
              description: "The relay at venue:9180 has not had scoreboard 4 at 127.0.0.1:%4 live for a minute; its status page tells since when and why."
      - {eval_time: 4m30s, alertname: TresqualScoreboardDown, exp_alerts: []}
      - {eval_time: 4m30s, alertname: TresqualScoreboardFlapping, exp_alerts: []}
      - eval_time: 7m
        alertname: TresqualScoreboardFlapping
        exp_alerts:
          - exp_labels: {severity: warning, %3}
            exp_annotations:
              summary: "Scoreboard 4 (127.0.0.1:%4) keeps dropping"
              description: "Scoreboard 4 at 127.0.0.1:%4 was linked again 3 times in the last 15 minutes."
      - {eval_time: 7m, alertname: TresqualSourceSilent, exp_alerts: []}
      - eval_time: 12m45s
        alertname: TresqualSourceSilent
        exp_alerts:
          - exp_labels: {severity: warning, instance: 'venue:9180'}
            exp_annotations:
              summary: "No data from the scoring system for 5 minutes"
              description: "The relay at venue:9180 runs, but has received nothing from the scoring system for five minutes."
)")
                              .arg(QStringLiteral(TRESQUAL_ALERT_RULES), series, killedLabels)
                              .arg(port);
    passesRuleTests(tests);
}

// A bridge over TLS gives the seconds left on the Redis server's certificate, which promtool
// reads as a metric with its help and type; the shipped rule warns once less than a week is
// left, and not before.
TEST_F(StatusEndpoint, CertificateRuleWarnsAWeekAheadOfTheExpiryTheBridgeSaw)
{
    BridgeFigures bridge;
    bridge.role = QStringLiteral("publish");
    bridge.url = QStringLiteral("rediss://redis.example.net:6379/scores");
    bridge.tls = true;
    const qint64 left = 7 * 86400 + 3600; // a week and an hour
    bridge.tlsSession =
        RedisTlsSession{QStringLiteral("TLSv1.3"), QStringLiteral("CN=redis.example.net"),
                        engine.times().wallTime().addSecs(left)};
    const QByteArray metrics = RelayStatus::metrics(engine, {bridge});
    QProcess check;
    ASSERT_TRUE(run(check, QStringLiteral("promtool"),
                    {QStringLiteral("check"), QStringLiteral("metrics")}, metrics))
        << "promtool (Debian package prometheus) must be installed";
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
    const QString line =
        QStringLiteral("tresqual_bridge_certificate_expiry_seconds{role=\"publish\",stream="
                       "\"rediss://redis.example.net:6379/scores\"} %1")
            .arg(left);
    ASSERT_TRUE(QString::fromUtf8(metrics).contains(u'\n' + line + u'\n')) << metrics.toStdString();

    // The series as the bridge goes on seeing the same certificate, scraped every 15 minutes.
    const QString tests =
        QStringLiteral(R"(rule_files:
  - %1
evaluation_interval: 15m
tests:
  - interval: 15m
    input_series:
      - series: '%2'
        values: '%3-900x12'
    alert_rule_test:
      - {eval_time: 1h15m, alertname: TresqualBridgeCertificateExpiring, exp_alerts: []}
      - eval_time: 1h30m
        alertname: TresqualBridgeCertificateExpiring
        exp_alerts:
          - exp_labels: {severity: warning, role: publish, stream: 'rediss://redis.example.net:6379/scores', instance: 'venue:9180'}
            exp_annotations:
              summary: "The Redis server's certificate expires within a week"
              description: "The certificate that rediss://redis.example.net:6379/scores (publish) presents expires in less than a week, or has expired; renew it on the Redis server."
)")
            .arg(QStringLiteral(TRESQUAL_ALERT_RULES),
                 line.section(u' ', 0, 0).chopped(1) + QStringLiteral(",instance=\"venue:9180\"}"))
            .arg(left);
    passesRuleTests(tests);
}

} // namespace
