#include "bridge/SentinelWatch.h"

#include "bridge/RedisConnection.h"

namespace {

QByteArray text(const redisReply *reply)
{
    return reply && reply->str ? QByteArray(reply->str, static_cast<qsizetype>(reply->len))
                               : QByteArray();
}

} // namespace

SentinelWatch::SentinelWatch(const RedisUrl &url, const RelayTimes &times, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_times(times)
    , m_sentinelTimes(times)
    , m_resubscribe(m_sentinelTimes.clock)
    , m_ping(m_sentinelTimes.clock)
{
    // A connection to a sentinel never tries again by itself: the next sentinel is asked.
    m_sentinelTimes.redisReplyTimeout = times.sentinelTimeout;
    m_sentinelTimes.redisRetry = std::chrono::hours(24);
    m_resubscribe.setSingleShot(true);
    connect(&m_resubscribe, &EngineTimer::timeout, this, &SentinelWatch::subscribe);
    connect(&m_ping, &EngineTimer::timeout, this, [this] {
        if (m_subscription && m_subscription->isUp()) {
            // Answered as a subscriber's PING is; no answer in time drops the connection.
            m_subscription->send({QByteArrayLiteral("PING")}, [](const redisReply *) {});
        }
    });
}

SentinelWatch::~SentinelWatch() = default;

QString SentinelWatch::sentinelText(std::size_t index) const
{
    const RedisUrl::Node &node = m_url.sentinels[index % m_url.sentinels.size()];
    return RedisUrl::nodeText(node.host, node.port);
}

RedisConnection *SentinelWatch::connectionTo(std::size_t index)
{
    const RedisUrl::Node &node = m_url.sentinels[index];
    RedisUrl sentinel;
    sentinel.host = node.host;
    sentinel.port = node.port;
    sentinel.tls = m_url.tls;
    sentinel.key = m_url.master;
    auto *connection = new RedisConnection(sentinel, m_sentinelTimes, this);
    connection->setLargestReply(kLargestReplyBytes);
    connection->setTls(m_tls);
    return connection;
}

void SentinelWatch::discard(RedisConnection *&connection)
{
    if (connection) {
        disconnect(connection, nullptr, this, nullptr);
        // Perhaps inside one of its own signals: deleted once that has returned.
        connection->deleteLater();
        connection = nullptr;
    }
}

void SentinelWatch::ask()
{
    m_asked = 0;
    m_failures.clear();
    m_current = m_first;
    askCurrent();
}

void SentinelWatch::askNext(const QString &why)
{
    onQueryFailed(why);
}

void SentinelWatch::confirm()
{
    m_first = m_current;
}

void SentinelWatch::askCurrent()
{
    discard(m_query);
    m_query = connectionTo(m_current);
    const std::uint64_t query = ++m_queryCount;
    connect(m_query, &RedisConnection::down, this, [this, query](const QString &reason) {
        if (query == m_queryCount) {
            onQueryFailed(reason);
        }
    });
    connect(m_query, &RedisConnection::up, this, [this, query] {
        m_query->send(
            {QByteArrayLiteral("SENTINEL"), QByteArrayLiteral("get-master-addr-by-name"),
             m_url.master.toUtf8()},
            [this, query](const redisReply *reply) {
                if (!reply || query != m_queryCount) {
                    return; // the connection's loss is told by its down()
                }
                bool portOk = false;
                const int port = reply->type == REDIS_REPLY_ARRAY && reply->elements == 2
                                     ? text(reply->element[1]).toInt(&portOk, 10)
                                     : 0;
                const QString host = reply->type == REDIS_REPLY_ARRAY && reply->elements == 2
                                         ? QString::fromUtf8(text(reply->element[0]))
                                         : QString();
                RedisUrl check;
                QString reason;
                if (reply->type == REDIS_REPLY_NIL) {
                    onQueryFailed(QStringLiteral("it knows no master named %1").arg(m_url.master));
                } else if (reply->type == REDIS_REPLY_ERROR) {
                    onQueryFailed(RedisConnection::refusal(reply));
                } else if (!portOk || port < 1 || port > 65535 ||
                           !RedisUrl::parse(
                               QStringLiteral("redis://%1/k").arg(RedisUrl::nodeText(host, port)),
                               check, reason)) {
                    onQueryFailed(QStringLiteral("its answer is no address"));
                } else {
                    const std::size_t sentinel = m_current;
                    discard(m_query);
                    emit named(check.host, check.port, sentinel);
                }
            });
    });
    m_query->open();
}

void SentinelWatch::onQueryFailed(const QString &why)
{
    discard(m_query);
    m_failures << QStringLiteral("sentinel %1: %2").arg(sentinelText(m_current), why);
    if (++m_asked >= m_url.sentinels.size()) {
        emit exhausted(QStringLiteral("no sentinel names a master that answers (%1)")
                           .arg(m_failures.join(QStringLiteral("; "))));
        return;
    }
    m_current = (m_current + 1) % m_url.sentinels.size();
    askCurrent();
}

void SentinelWatch::watch()
{
    if (m_watching) {
        return;
    }
    m_watching = true;
    m_subscribedTo = m_first;
    subscribe();
    m_ping.start(m_times.sentinelPing);
}

void SentinelWatch::subscribe()
{
    discard(m_subscription);
    m_subscription = connectionTo(m_subscribedTo);
    m_subscription->setPushHandler([this](const redisReply *reply) {
        // ["message", channel, payload]
        if (reply->elements == 3) {
            onMessage(text(reply->element[2]));
        }
    });
    connect(m_subscription, &RedisConnection::up, this, [this] {
        m_subscription->send({QByteArrayLiteral("SUBSCRIBE"), QByteArrayLiteral("+switch-master")},
                             [](const redisReply *) {});
    });
    connect(m_subscription, &RedisConnection::down, this, [this] {
        // Another sentinel tells of switches from now on.
        discard(m_subscription);
        m_subscribedTo = (m_subscribedTo + 1) % m_url.sentinels.size();
        m_resubscribe.start(m_times.sentinelRetry);
    });
    m_subscription->open();
}

void SentinelWatch::onMessage(const QByteArray &payload)
{
    // "MASTER OLD-HOST OLD-PORT NEW-HOST NEW-PORT"
    const QList<QByteArray> words = payload.split(' ');
    if (words.size() != 5 || QString::fromUtf8(words[0]) != m_url.master) {
        return;
    }
    bool ok = false;
    const int port = words[4].toInt(&ok, 10);
    RedisUrl check;
    QString reason;
    if (ok && port >= 1 && port <= 65535 &&
        RedisUrl::parse(QStringLiteral("redis://%1/k")
                            .arg(RedisUrl::nodeText(QString::fromUtf8(words[3]), port)),
                        check, reason)) {
        emit switched(check.host, check.port);
    }
}
