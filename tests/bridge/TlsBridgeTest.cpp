// The bridge over TLS (rediss://) with a real redis-server on a TLS port and certificates the
// test makes: every byte through, the session on the status page and in the metrics; a server
// that cannot be trusted refused with its reason and nothing sent in clear; renewed files taken
// at a reload.

#include "bridge/BridgeFixture.h"
#include "bridge/TestCertificates.h"
#include "support/Loopback.h"

#include <QFile>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

class TlsBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!RedisServer::available() || !TestCertificates::available()) {
            GTEST_SKIP() << "redis-server or openssl is not installed";
        }
        ASSERT_TRUE(m_certificates.make());
    }

    // Starts Redis with TLS on its TLS port, serving certificate (server.crt or expired.crt).
    void startRedis(const char *certificate = "server.crt", bool clientCertificates = false)
    {
        ASSERT_TRUE(m_redis.start(false, m_certificates.redisOptions(m_redis.tlsPort(), certificate,
                                                                     clientCertificates)));
    }
    // The settings lines that trust the test's authority and give the client's certificate.
    QStringList trustLines() const
    {
        return {QStringLiteral("RedisCaFile=%1").arg(m_certificates.path("ca.crt")),
                QStringLiteral("RedisCertFile=%1").arg(m_certificates.path("client.crt")),
                QStringLiteral("RedisKeyFile=%1").arg(m_certificates.path("client.key"))};
    }
    // A venue service on port with board, publishing to url; lines are more settings.
    void startVenue(ServiceProcess &venue, int port, const ScoreboardPeer &board,
                    const QString &url, const QStringList &lines)
    {
        venue.writeSettings(QStringList{QStringLiteral("Port4ZOLT=%1").arg(port),
                                        QStringLiteral("PublishTo=%1").arg(url),
                                        scoreboardLine(board.port())} +
                            lines);
        venue.start({QStringLiteral("--config"), venue.settingsPath()});
    }

    TestCertificates m_certificates;
    RedisServer m_redis;
};

// A client certificate is required (tls-auth-clients) and given; the venue and the remote both
// over TLS.
TEST_F(TlsBridge, VenueAndRemoteOverTlsGetEveryByteAndShowTheSession)
{
    startRedis("server.crt", true);
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    ScoreboardPeer remoteBoard(0, kScoreboardHost);
    const int port = loopback::freePort();
    const int statusPort = loopback::freePort();
    ServiceProcess venue;
    startVenue(venue, port, venueBoard, m_redis.tlsUrl(kKey),
               trustLines() << QStringLiteral("StatusListen=127.0.0.1:%1").arg(statusPort));
    ASSERT_TRUE(venue.waitForLine(QStringLiteral("publishing to rediss://.*: connected")))
        << venue.log().toStdString();
    ServiceProcess remote;
    remote.writeSettings(trustLines() << QStringLiteral("SourceFrom=%1").arg(m_redis.tlsUrl(kKey))
                                      << scoreboardLine(remoteBoard.port()));
    remote.start({QStringLiteral("--config"), remote.settingsPath()});
    ASSERT_TRUE(remote.waitForLine(QStringLiteral("source rediss://.*: connected")))
        << remote.log().toStdString();

    SourcePeer source(port);
    std::string sent;
    for (unsigned i = 0; i < 30; ++i) {
        const std::string piece = patternBytes(3000 + 1100 * i, i + 1);
        ASSERT_TRUE(source.send(piece));
        sent += piece;
        QThread::msleep(2);
    }
    EXPECT_TRUE(
        waitFor([&] { return venueBoard.received() == sent && remoteBoard.received() == sent; },
                std::chrono::seconds(30)));
    EXPECT_EQ(remoteBoard.received(), sent);

    const QJsonObject bridge = statusOf(statusPort)[u"bridges"][0].toObject();
    const QJsonObject tls = bridge[u"tls"].toObject();
    EXPECT_TRUE(tls[u"protocol"].toString().startsWith(QStringLiteral("TLSv1.")))
        << tls[u"protocol"].toString().toStdString();
    EXPECT_TRUE(tls[u"peerSubject"].toString().contains(QStringLiteral("redis.test")));
    // The server's certificate was made for 30 days.
    const double secondsLeft = tls[u"peerExpirySeconds"].toDouble();
    EXPECT_GT(secondsLeft, 29 * 86400.0);
    EXPECT_LE(secondsLeft, 30 * 86400.0 + 60);
    EXPECT_TRUE(bridge[u"failure"].isNull());
    const QString metrics = QString::fromUtf8(statusGet(statusPort, "/metrics").second);
    EXPECT_TRUE(metrics.contains(QRegularExpression(
        QStringLiteral("(?m)^tresqual_bridge_certificate_expiry_seconds\\{"
                       "role=\"publish\",stream=\"rediss://[^\"]+\"\\} 25\\d{5}"))))
        << metrics.toStdString();
}

// A server that cannot be trusted is refused with the cause in the log and on the status page,
// and nothing reaches the stream.
TEST_F(TlsBridge, RefusesAServerThatCannotBeTrustedAndSaysWhy)
{
    const struct
    {
        const char *name;
        const char *certificate; // the server's
        bool clientCertificate;  // Redis asks for one, which the relay does not give
        const char *caFile;      // RedisCaFile
        const char *serverName;  // RedisServerName, or null
        const char *reason;      // the log's, as a pattern
    } cases[] = {
        {"unknown issuer", "server.crt", false, "other-ca.crt", nullptr,
         "the Redis server's certificate is not signed by a trusted authority \\(RedisCaFile "
         "[^)]*other-ca.crt\\)"},
        {"another name", "server.crt", false, "ca.crt", "elsewhere.test",
         "the Redis server's certificate is for redis.test, 127.0.0.1, not elsewhere.test .*"},
        {"expired", "expired.crt", false, "ca.crt", nullptr,
         "the Redis server's certificate has expired \\(on 2020-02-01T00:00:00Z\\)"},
        {"no client certificate", "server.crt", true, "ca.crt", nullptr,
         "the Redis server asks for the relay's certificate \\(tls-auth-clients\\), and did not "
         "take the one given \\(RedisCertFile and RedisKeyFile name none\\)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_redis.stop();
        startRedis(c.certificate, c.clientCertificate);
        ScoreboardPeer board(0, kScoreboardHost);
        const int statusPort = loopback::freePort();
        QStringList lines{QStringLiteral("RedisCaFile=%1").arg(m_certificates.path(c.caFile)),
                          QStringLiteral("StatusListen=127.0.0.1:%1").arg(statusPort)};
        if (c.serverName) {
            lines << QStringLiteral("RedisServerName=%1").arg(QLatin1String(c.serverName));
        }
        ServiceProcess venue;
        startVenue(venue, loopback::freePort(), board, m_redis.tlsUrl(kKey), lines);
        EXPECT_TRUE(venue.waitForLine(
            QStringLiteral("publishing to rediss://\\S+: Redis is away \\(cannot connect: %1\\).*")
                .arg(QLatin1String(c.reason))))
            << venue.log().toStdString();
        // The status page's figures are those of its last snapshot: the cause shows by then.
        QJsonObject bridge;
        EXPECT_TRUE(waitFor([&] {
            bridge = statusOf(statusPort)[u"bridges"][0].toObject();
            return bridge[u"failure"].toString().contains(
                QRegularExpression(QLatin1String(c.reason)));
        })) << QJsonDocument(bridge).toJson().toStdString();
        EXPECT_FALSE(bridge[u"connected"].toBool());
        // With TLS 1.3 the server refuses the client's certificate only after the handshake.
        if (!c.clientCertificate) {
            EXPECT_TRUE(bridge[u"tls"][u"protocol"].isNull()) << "no session was made";
        }
        EXPECT_EQ(m_redis.command({QStringLiteral("EXISTS"), kKey}), "0");
    }
}

// A session made, then the server back with a certificate that is refused: the status shows no
// protocol of a session that has ended, and the certificate it refused.
TEST_F(TlsBridge, ARefusedSessionAfterAGoodOneShowsNoProtocol)
{
    startRedis();
    ScoreboardPeer board(0, kScoreboardHost);
    const int statusPort = loopback::freePort();
    ServiceProcess venue;
    startVenue(venue, loopback::freePort(), board, m_redis.tlsUrl(kKey),
               {QStringLiteral("RedisCaFile=%1").arg(m_certificates.path("ca.crt")),
                QStringLiteral("StatusListen=127.0.0.1:%1").arg(statusPort)});
    ASSERT_TRUE(venue.waitForLine(QStringLiteral("publishing to rediss://.*: connected")))
        << venue.log().toStdString();
    QJsonObject tls;
    ASSERT_TRUE(waitFor([&] {
        tls = statusOf(statusPort)[u"bridges"][0][u"tls"].toObject();
        return tls[u"protocol"].toString().startsWith(QStringLiteral("TLSv1."));
    }));

    m_redis.stop();
    startRedis("expired.crt");
    ASSERT_TRUE(venue.waitForLine(QStringLiteral(
        "publishing to rediss://\\S+: .*the Redis server's certificate has expired.*")))
        << venue.log().toStdString();
    QJsonObject bridge;
    EXPECT_TRUE(waitFor([&] {
        bridge = statusOf(statusPort)[u"bridges"][0].toObject();
        return bridge[u"failure"].toString().contains(QStringLiteral("has expired"));
    })) << QJsonDocument(bridge).toJson().toStdString();
    EXPECT_TRUE(bridge[u"tls"][u"protocol"].isNull())
        << QJsonDocument(bridge).toJson().toStdString();
    EXPECT_LT(bridge[u"tls"][u"peerExpirySeconds"].toDouble(), 0) << "the refused certificate";
}

// Redis's place taken by a listener that does not speak TLS: it sees the TLS handshake's first
// message and nothing else, never the greeting or the password.
TEST_F(TlsBridge, SendsNothingInClearToAServerThatDoesNotSpeakTls)
{
    ScoreboardPeer impostor;
    ScoreboardPeer board(0, kScoreboardHost);
    ServiceProcess venue;
    startVenue(venue, loopback::freePort(), board,
               QStringLiteral("rediss://:topsecret@127.0.0.1:%1/%2").arg(impostor.port()).arg(kKey),
               {});
    // The ClientHello is one record: type 22, version, length, then the length's bytes.
    const auto recordSize = [](const std::string &bytes) {
        return 5u + ((std::size_t{static_cast<unsigned char>(bytes[3])} << 8) |
                     static_cast<unsigned char>(bytes[4]));
    };
    const auto wholeRecord = [&] {
        const std::string bytes = impostor.received();
        return bytes.size() >= 5 && bytes.size() >= recordSize(bytes);
    };
    ASSERT_TRUE(waitFor(wholeRecord, std::chrono::seconds(20))) << venue.log().toStdString();
    impostor.closeConnection();
    EXPECT_TRUE(venue.waitForLine(QStringLiteral(
        "publishing to rediss://:\\*\\*\\*@\\S+: Redis is away \\(cannot connect: .*")))
        << venue.log().toStdString();
    const std::string bytes = impostor.received();
    EXPECT_EQ(bytes[0], 0x16) << "not a TLS handshake record";
    EXPECT_EQ(bytes.size(), recordSize(bytes));
    for (const char *clear : {"AUTH", "PING", "topsecret"}) {
        EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;
    }
    EXPECT_FALSE(venue.log().contains(QStringLiteral("topsecret")));
}

// redis:// at the port of a server that speaks TLS only: the server ends the connection at the
// first command without a word, and the relay says what to write instead.
TEST_F(TlsBridge, ClearUrlAtATlsPortSaysToUseRediss)
{
    startRedis();
    ScoreboardPeer board(0, kScoreboardHost);
    ServiceProcess venue;
    startVenue(venue, loopback::freePort(), board,
               QStringLiteral("redis://127.0.0.1:%1/%2").arg(m_redis.tlsPort()).arg(kKey), {});
    EXPECT_TRUE(venue.waitForLine(QStringLiteral(
        "publishing to redis://\\S+: Redis is away \\(cannot connect: the server speaks TLS: use "
        "rediss:// \\(it closed the connection in clear before answering anything\\)\\).*")))
        << venue.log().toStdString();
}

// A reload reads the files again: an authority put in place of the wrong one is trusted from
// the next connection on, with no restart; one that cannot be read is refused.
TEST_F(TlsBridge, AReloadTakesRenewedFiles)
{
    startRedis();
    const QString caFile = m_certificates.path("trusted.crt");
    ASSERT_TRUE(QFile::copy(m_certificates.path("other-ca.crt"), caFile));
    ScoreboardPeer board(0, kScoreboardHost);
    const int port = loopback::freePort();
    ServiceProcess venue;
    startVenue(venue, port, board, m_redis.tlsUrl(kKey),
               {QStringLiteral("RedisCaFile=%1").arg(caFile)});
    ASSERT_TRUE(venue.waitForLine(QStringLiteral(".*not signed by a trusted authority.*")))
        << venue.log().toStdString();

    // All or nothing: a reload while the file cannot be read keeps the running settings.
    ASSERT_TRUE(QFile::remove(caFile));
    venue.signal(SIGHUP);
    EXPECT_TRUE(venue.waitForLine(QStringLiteral("settings file .*: RedisCaFile=%1: cannot be "
                                                 "read: No such file or directory")
                                      .arg(QRegularExpression::escape(caFile))))
        << venue.log().toStdString();
    EXPECT_TRUE(venue.waitForLine(QStringLiteral("settings not reloaded: .*")));

    ASSERT_TRUE(QFile::copy(m_certificates.path("ca.crt"), caFile));
    venue.signal(SIGHUP);
    EXPECT_TRUE(venue.waitForLine(QStringLiteral("settings reloaded: .*Redis TLS files.*")))
        << venue.log().toStdString();
    EXPECT_TRUE(venue.waitForLine(QStringLiteral("publishing to rediss://.*: connected")))
        << venue.log().toStdString();
    SourcePeer source(port);
    const std::string sent = patternBytes(10000, 3);
    ASSERT_TRUE(source.send(sent));
    EXPECT_TRUE(waitFor(
        [&] {
            return m_redis.command({QStringLiteral("XLEN"), kKey}).toInt() >= 2;
        },
        std::chrono::seconds(20)));
}

} // namespace
