#pragma once

#include "bridge/RedisUrl.h"
#include "engine/EngineTimer.h"
#include "engine/RelayTimes.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <hiredis/async.h>

#include <chrono>
#include <functional>
#include <memory>

class RedisQtAdapter;

// One connection to Redis on the engine's event loop, through hiredis's asynchronous API and its
// Qt adapter: no thread and no call that waits. It is made again the retry time after it fails
// or is lost, for as long as the object lives. A connection counts as up once Redis has answered
// its greeting (AUTH, SELECT, PING), so that a server that accepts connections but does not
// answer (stopped) is not taken for up; one that leaves a command unanswered for longer than
// the reply timeout is dropped. Engine thread only.
class RedisConnection : public QObject
{
    Q_OBJECT

public:
    // Called with Redis's reply, or with null when the connection went before the reply came.
    using ReplyHandler = std::function<void(const redisReply *reply)>;

    // times: its retry and reply times and its clock; they outlive the connection.
    RedisConnection(const RedisUrl &url, const RelayTimes &times, QObject *parent = nullptr);
    ~RedisConnection() override;

    // Redis's error reply as a line for the log, naming the cause where Redis does (a password
    // asked for or refused, a key of another type).
    static QString refusal(const redisReply *reply);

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

signals:
    // The connection is up (again).
    void up();
    // The connection went down, the first attempt of an outage failed, or the cause of the
    // failures changed: why, one line.
    void down(const QString &reason);

private:
    enum class State { Idle, Connecting, Up };

    static void onConnect(const redisAsyncContext *context, int status);
    static void onDisconnect(const redisAsyncContext *context, int status);
    static void onReply(redisAsyncContext *context, void *reply, void *privdata);

    // Connects to address (an IP address, no name).
    void connectTo(const QString &address);
    // Queues a command on the context, whatever the state.
    bool queue(const QList<QByteArray> &arguments, ReplyHandler handler,
               std::chrono::milliseconds extraWait);
    // The context is gone (hiredis freed it, or is about to): forgets it and plans the next try.
    void forgetContext(const QString &reason);
    // Points the adapter at a context of our own, so that it never refers to one that hiredis
    // freed.
    void parkAdapter();
    // Drops a connection that waits too long for an answer.
    void checkReplies();
    void scheduleRetry();

    struct Pending; // one command waiting for its reply

    RedisUrl m_url;                            // where Redis is, and how to log in
    const RelayTimes &m_times;                 // its retry and reply times, and its clock
    redisAsyncContext m_parked{};              // the adapter's context while there is no real one
    std::unique_ptr<RedisQtAdapter> m_adapter; // watches the context's socket on this loop
    redisAsyncContext *m_context = nullptr;    // owned by hiredis, which frees it on a failure
    State m_state = State::Idle;               // where the connection stands
    bool m_inOutage = false;  // down since a loss or a failed try; the next up ends it
    QString m_outageReason;   // the outage's cause as last told
    bool m_closing = false;   // the destructor runs: no handler or signal any more
    int m_pendingReplies = 0; // commands sent and not yet answered
    RelayTimes::Clock::time_point m_waitingSince; // the oldest unanswered wait began
    std::chrono::milliseconds m_allowedWait{};    // what that wait may take
    std::int64_t m_outages = 0;                   // losses and failed first tries so far
    EngineTimer m_retryTimer;                     // single-shot: the next try
    EngineTimer m_replyWatch;                     // runs checkReplies while commands wait
};
