#pragma once

#include "boards/HostLookup.h"
#include "bridge/BridgeFigures.h"
#include "bridge/RedisReplyReader.h"
#include "bridge/RedisTls.h"
#include "bridge/RedisUrl.h"
#include "engine/EngineTimer.h"
#include "engine/RelayTimes.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QHostAddress;
class QSslSocket;

// One connection to Redis on the engine's event loop: Qt's socket carries the bytes (TLS for a
// rediss:// URL, with the server's certificate verified; IPv4 and IPv6), hiredis is the
// protocol's codec (requests formatted by it, replies read by it). A host name is looked up by
// HostLookup, whose thread starts no event loop: Qt's own lookup would start a thread that needs
// descriptors, and ends the process when none is free. Its addresses are tried in turn. No call
// that waits. The commands queued while the loop runs one event go out in
// one write. With TLS, no byte of a request is written before the server's certificate has been
// verified. It is made again the retry time after it fails or is lost, for as long as the object
// lives. A connection counts as up once Redis has answered its greeting (AUTH, SELECT, PING), so
// that a server that accepts connections but does not answer (stopped) is not taken for up; one
// that leaves a command unanswered for longer than the reply timeout is dropped.
//
// Through sentinels (a redis-sentinel:// URL), the node is the one a sentinel names
// (SentinelWatch), and it is up only once ROLE says it is the master; a node that is not, or that
// does not answer within the sentinel time, gives way to the next sentinel's at once, and the
// retry time is the sentinel retry after every sentinel was asked in vain. A master that is lost,
// answers -READONLY or -UNBLOCKED (it became a replica), or that a sentinel's +switch-master
// replaces, is given up and the sentinels are asked again at once. Engine thread only.
class SentinelWatch;

class RedisConnection : public QObject
{
    Q_OBJECT

public:
    // Called with Redis's reply, or with null when the connection went before the reply came.
    using ReplyHandler = std::function<void(const redisReply *reply)>;
    // The largest reply taken: XREAD's of StreamSource::kEntriesPerRead entries of the largest
    // chunk are about 256 KiB: this leaves a wide margin.
    static constexpr std::size_t kLargestReplyBytes = 64u << 20;

    // times: its retry and reply times and its clock; they outlive the connection.
    RedisConnection(const RedisUrl &url, const RelayTimes &times, QObject *parent = nullptr);
    ~RedisConnection() override;

    // Redis's error reply as a line for the log, naming the cause where Redis does (a password
    // asked for or refused, a key of another type).
    static QString refusal(const redisReply *reply);

    // What a rediss:// connection trusts and shows; taken from the next connection on.
    void setTls(const RedisTls &tls) { m_tls = tls; }
    // The largest reply taken from the next connection on; kLargestReplyBytes unless set.
    void setLargestReply(std::size_t bytes) { m_largestReply = bytes; }
    // Called with each message of a subscription (an array that begins with "message") instead
    // of with a command's handler.
    void setPushHandler(ReplyHandler handler) { m_pushHandler = std::move(handler); }
    // Starts connecting; once only.
    void open();
    // Queues a command; false (and handler never called) while the connection is not up.
    // extraWait: how much longer than the reply timeout its reply may take (a blocking read's).
    bool send(const QList<QByteArray> &arguments, ReplyHandler handler,
              std::chrono::milliseconds extraWait = {});
    // Closes the connection for reason and makes it again later. Safe inside a reply handler.
    void drop(const QString &reason);

    bool isUp() const { return m_state == State::Up; }
    // Times the connection went down or could not be made.
    std::int64_t outages() const { return m_outages; }
    // Why the connection is down, while it is; empty while it is up or being made for the first
    // time.
    QString failure() const { return m_inOutage ? m_outageReason : QString(); }
    // The TLS session last made (rediss:// only), kept after it ends.
    const RedisTlsSession &tlsSession() const { return m_tlsSession; }
    // "HOST:PORT" of the master that the connection is or was last up with; empty before.
    const QString &master() const { return m_master; }
    // When the connection was up with that master first (wall time); null before.
    const QDateTime &masterSince() const { return m_masterSince; }
    // Times the master changed from one node to another.
    std::int64_t failovers() const { return m_failovers; }
    // How long the connection has been without a master so far, since it was first up.
    std::chrono::milliseconds timeWithoutMaster() const;
    // How the next tries are made, for the log: "trying again every 5 s", or through sentinels
    // "asking the sentinels again".
    QString retryText() const;
    // Fills the figures of what the sentinels are for: the master, since when, failovers.
    void describeMaster(BridgeFigures &figures) const;
    // The log's line for a change of master, as its owner (what) tells it.
    static QString masterChangeLine(const QString &what, const QString &master, const QString &was,
                                    std::chrono::milliseconds withoutMaster);

signals:
    // The connection is up (again).
    void up();
    // The connection is up with another master than before (through sentinels): both
    // "HOST:PORT", and how long it was without one.
    void masterChanged(const QString &master, const QString &was,
                       std::chrono::milliseconds withoutMaster);
    // The connection went down, the first attempt of an outage failed, or the cause of the
    // failures changed: why, one line.
    void down(const QString &reason);

private:
    enum class State { Idle, Connecting, Up };
    // What the next try does, through sentinels.
    enum class NextTry { AskAgain, AskNextSentinel, ConnectToSwitched };

    // The host's addresses have been looked up: the first is tried.
    void onHostFound(int code, const std::vector<SocketAddress> &addresses, const QString &reason);
    // Connects the socket to the next address of m_addresses.
    void connectToNextAddress();
    void onConnected();
    void onEncrypted();
    void onSslErrors(const QList<QSslError> &errors);
    void onSocketError();
    void onReadable();
    // Why the server closed the connection, as the operator reads it.
    QString closedByServer() const;
    // Queues a command, whatever the state; written at the next flush.
    void queue(const QList<QByteArray> &arguments, ReplyHandler handler,
               std::chrono::milliseconds extraWait);
    // Writes what was queued, once the connection may carry it: one write for them all.
    void flush();
    // Ends the socket, answers each waiting command with null, and plans the next try.
    void close(const QString &reason);
    // Drops a connection that waits too long for an answer.
    void checkReplies();
    // The greeting has been answered (and through sentinels, ROLE said master): up.
    void becomeUp();
    // A sentinel named host:port as the master: it is tried, unless it failed in this round.
    void onNamed(const QString &host, int port, std::size_t sentinel);
    // Every sentinel was asked in vain.
    void onExhausted(const QString &reason);
    // A sentinel told that the master is now host:port.
    void onSwitched(const QString &host, int port);
    // Tells of an outage (once, and again when its cause changes) and plans the next try.
    void noteOutage(const QString &reason, std::chrono::milliseconds retry);

    RedisUrl m_url;                 // where Redis is, and how to log in
    RedisTls m_tls;                 // what a TLS connection trusts, and the name it checks
    const RelayTimes &m_times;      // its retry and reply times, and its clock
    QSslSocket *m_socket = nullptr; // the connection, a child of this one; null between tries
    HostLookup m_lookup;            // looks the URL's host name up
    std::vector<SocketAddress> m_addresses;     // the host's addresses, in the order they are tried
    std::size_t m_nextAddress = 0;              // the one m_addresses tries next
    std::unique_ptr<RedisReplyReader> m_reader; // reads the connection's replies
    std::deque<ReplyHandler> m_handlers; // one per command sent and not yet answered, oldest first
    QByteArray m_outgoing;               // requests formatted and not yet written
    bool m_flushPosted = false;          // a flush is due once the current event is done
    bool m_mayWrite = false;             // connected (and with TLS, the server verified)
    std::uint64_t m_attempt = 0;         // counts connections: a drop for an older one is stale
    QString m_tlsRefusal;                // why the server's certificate was refused, if it was
    bool m_answered = false;             // the server has sent something on this connection
    RedisTlsSession m_tlsSession;        // the TLS session last made
    State m_state = State::Idle;         // where the connection stands
    bool m_inOutage = false;             // down since a loss or a failed try; the next up ends it
    QString m_outageReason;              // the outage's cause as last told
    bool m_closing = false;              // the destructor runs: no handler or signal any more
    RelayTimes::Clock::time_point m_waitingSince;    // the oldest unanswered wait began
    std::chrono::milliseconds m_allowedWait{};       // what that wait may take
    std::int64_t m_outages = 0;                      // losses and failed first tries so far
    EngineTimer m_retryTimer;                        // single-shot: the next try
    EngineTimer m_replyWatch;                        // runs checkReplies while commands wait
    std::size_t m_largestReply = kLargestReplyBytes; // the bound of one reply
    ReplyHandler m_pushHandler; // takes a subscription's messages; none unless set
    QString m_host;             // the node connected to: the URL's, or the one a sentinel named
    int m_port = 0;             // its port
    std::unique_ptr<SentinelWatch> m_sentinels; // through sentinels: asks them; null otherwise
    NextTry m_nextTry = NextTry::AskAgain;      // through sentinels: what the next try does
    bool m_asking = false;                      // a sentinel is being asked
    QString m_namedBy;                          // "HOST:PORT" of the sentinel that named m_host
    QStringList m_failedInRound;                // the nodes named in vain since the round began
    QString m_triedReason;                      // why the node named last could not be used
    std::uint64_t m_droppedAttempt = 0;         // the attempt that a drop is due for, plus one
    QString m_master;                           // the master last up with, "HOST:PORT"
    QDateTime m_masterSince;                    // since when
    std::int64_t m_failovers = 0;               // changes of master
    bool m_withoutMaster = false;               // lost the master and not up again yet
    RelayTimes::Clock::time_point m_withoutMasterSince; // when it was lost
    std::chrono::milliseconds m_timeWithoutMaster{};    // before that, in total
};
