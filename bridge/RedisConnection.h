#pragma once

#include "boards/HostLookup.h"
#include "bridge/RedisReplyReader.h"
#include "bridge/RedisTls.h"
#include "bridge/RedisUrl.h"
#include "engine/EngineTimer.h"
#include "engine/RelayTimes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>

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
// that leaves a command unanswered for longer than the reply timeout is dropped. Engine thread
// only.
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

signals:
    // The connection is up (again).
    void up();
    // The connection went down, the first attempt of an outage failed, or the cause of the
    // failures changed: why, one line.
    void down(const QString &reason);

private:
    enum class State { Idle, Connecting, Up };

    // The host's addresses have been looked up: the first is tried.
    void onHostFound(int code, const std::vector<SocketAddress> &addresses, const QString &reason);
    // Connects the socket to the next address of m_addresses.
    void connectToNextAddress();
    void onConnected();
    void onEncrypted();
    void onSslErrors(const QList<QSslError> &errors);
    void onSocketError();
    void onReadable();
    // Queues a command, whatever the state; written at the next flush.
    void queue(const QList<QByteArray> &arguments, ReplyHandler handler,
               std::chrono::milliseconds extraWait);
    // Writes what was queued, once the connection may carry it: one write for them all.
    void flush();
    // Ends the socket, answers each waiting command with null, and plans the next try.
    void close(const QString &reason);
    // Drops a connection that waits too long for an answer.
    void checkReplies();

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
    RedisTlsSession m_tlsSession;        // the TLS session last made
    State m_state = State::Idle;         // where the connection stands
    bool m_inOutage = false;             // down since a loss or a failed try; the next up ends it
    QString m_outageReason;              // the outage's cause as last told
    bool m_closing = false;              // the destructor runs: no handler or signal any more
    RelayTimes::Clock::time_point m_waitingSince; // the oldest unanswered wait began
    std::chrono::milliseconds m_allowedWait{};    // what that wait may take
    std::int64_t m_outages = 0;                   // losses and failed first tries so far
    EngineTimer m_retryTimer;                     // single-shot: the next try
    EngineTimer m_replyWatch;                     // runs checkReplies while commands wait
};
