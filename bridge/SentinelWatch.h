#pragma once

#include "bridge/RedisTls.h"
#include "bridge/RedisUrl.h"
#include "engine/EngineTimer.h"
#include "engine/RelayTimes.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

class RedisConnection;

// Finds a Redis master through its sentinels, for a redis-sentinel:// URL: asks them in turn,
// one at a time, with SENTINEL get-master-addr-by-name, beginning with the one whose answer last
// proved right; and listens on one of them for +switch-master. Each sentinel is given the
// sentinel time to connect and answer, and its answers are bounded in size; one that does not
// answer, does not know the master or cannot be reached gives way to the next at once. The
// sentinels are asked without a password. Engine thread only.
class SentinelWatch : public QObject
{
    Q_OBJECT

public:
    // The largest reply a sentinel may give: an address, or a switch's message.
    static constexpr std::size_t kLargestReplyBytes = 64u << 10;

    // url: the sentinels and the master's name. times: the sentinel times and the clock; they
    // outlive the watch.
    SentinelWatch(const RedisUrl &url, const RelayTimes &times, QObject *parent = nullptr);
    ~SentinelWatch() override;

    // What a rediss-sentinel:// connection to a sentinel trusts; taken from the next one on.
    void setTls(const RedisTls &tls) { m_tls = tls; }
    // Begins a round: the sentinels are asked in turn until one names the master (named()) or
    // every one was asked (exhausted()).
    void ask();
    // The node last named could not be used (why): the round goes on with the next sentinel.
    void askNext(const QString &why);
    // The node last named is the master: its sentinel is asked first from now on.
    void confirm();
    // Listens for switches from now on, on one sentinel at a time.
    void watch();
    // "HOST:PORT" of the sentinel asked last.
    QString sentinelText(std::size_t index) const;

signals:
    // A sentinel (its index in the URL) names host:port as the master.
    void named(const QString &host, int port, std::size_t sentinel);
    // Every sentinel of the round was asked, and none named a master that could be used: why,
    // one line naming each.
    void exhausted(const QString &reason);
    // A sentinel told that the master is now host:port.
    void switched(const QString &host, int port);

private:
    // Asks sentinel m_current.
    void askCurrent();
    // The sentinel asked gave no usable answer: the next one is asked.
    void onQueryFailed(const QString &why);
    // A connection to sentinel index, without a password, bounded replies and the sentinel time.
    RedisConnection *connectionTo(std::size_t index);
    // Ends a connection once the current call stack has unwound.
    void discard(RedisConnection *&connection);
    void subscribe();
    void onMessage(const QByteArray &payload);

    RedisUrl m_url;             // the sentinels and the master's name
    RedisTls m_tls;             // what a TLS connection to a sentinel trusts
    const RelayTimes &m_times;  // the sentinel times
    RelayTimes m_sentinelTimes; // the times of a connection to a sentinel: its replies within
                                // the sentinel time
    RedisConnection *m_query = nullptr;        // to the sentinel being asked; a child; null between
    std::uint64_t m_queryCount = 0;            // counts queries: an answer to an older one is stale
    std::size_t m_first = 0;                   // the sentinel a round begins with
    std::size_t m_current = 0;                 // the sentinel being asked, or whose node is tried
    std::size_t m_asked = 0;                   // sentinels asked in the current round
    QStringList m_failures;                    // why each sentinel of the round gave no master
    RedisConnection *m_subscription = nullptr; // to the sentinel told of switches; a child
    std::size_t m_subscribedTo = 0;            // which sentinel that is
    bool m_watching = false;                   // watch() was called
    EngineTimer m_resubscribe;                 // single-shot: subscribes again after a loss
    EngineTimer m_ping;                        // asks the subscribed sentinel whether it is there
};
