#pragma once

// A venue tresqual-relayd publishing to a real redis-server of the test's own, and remote ones
// taking their source from the stream, each with a scoreboard of the test's.

#include "bridge/RedisServer.h"
#include "service/ServiceProcess.h"
#include "support/Peers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <arpa/inet.h>

// The service links only addresses with four non-zero parts; 127/8 is all loopback.
constexpr in_addr_t kScoreboardHost = 0x7F010101; // 127.1.1.1
inline const QString kKey = QStringLiteral("venue:scores");

inline QString scoreboardLine(int port)
{
    return QStringLiteral("Address4Tablo01=127.1.1.1\nPort4Tablo01=%1").arg(port);
}

// The status code and body of path on the status endpoint at 127.0.0.1:port.
inline std::pair<int, QByteArray> statusGet(int port, const char *path)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path)))));
    waitFor([&] { return reply->isFinished(); });
    const std::pair answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                           reply->readAll()};
    reply->deleteLater();
    return answer;
}

// The status page's JSON from 127.0.0.1:port.
inline QJsonObject statusOf(int port)
{
    return QJsonDocument::fromJson(statusGet(port, "/status.json").second).object();
}

class Bridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!RedisServer::available()) {
            GTEST_SKIP() << "redis-server is not installed";
        }
        ASSERT_TRUE(m_redis.start());
    }

    // A venue service that listens on port, links board and publishes to the stream.
    void startVenue(ServiceProcess &venue, int port, const ScoreboardPeer &board,
                    QStringList lines = {})
    {
        venue.writeSettings(lines << QStringLiteral("Port4ZOLT=%1").arg(port)
                                  << QStringLiteral("PublishTo=%1").arg(m_redis.url(kKey))
                                  << scoreboardLine(board.port()));
        venue.start({QStringLiteral("--config"), venue.settingsPath()});
        ASSERT_TRUE(venue.waitForLine(QStringLiteral("publishing to .*: connected")))
            << venue.log().toStdString();
    }
    // A remote service that takes its source from the stream and links board; lines are more
    // settings.
    void startRemote(ServiceProcess &remote, const ScoreboardPeer &board, QStringList lines = {})
    {
        remote.writeSettings(lines << QStringLiteral("SourceFrom=%1").arg(m_redis.url(kKey))
                                   << scoreboardLine(board.port()));
        remote.start({QStringLiteral("--config"), remote.settingsPath()});
        ASSERT_TRUE(remote.waitForLine(QStringLiteral("source .*: connected")))
            << remote.log().toStdString();
    }

    RedisServer m_redis;
};
