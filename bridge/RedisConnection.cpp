#include "bridge/RedisConnection.h"

#include <QHostAddress>
#include <QHostInfo>

#include <hiredis/adapters/qt.h>

#include <algorithm>
#include <vector>

struct RedisConnection::Pending
{
    RedisConnection *owner;
    ReplyHandler handler;
};

namespace {

QString contextError(const redisAsyncContext *context)
{
    return context->errstr && context->errstr[0] ? QString::fromLocal8Bit(context->errstr)
                                                 : QStringLiteral("closed by the server");
}

} // namespace

QString RedisConnection::refusal(const redisReply *reply)
{
    const QByteArray text(reply->str, static_cast<qsizetype>(reply->len));
    const QString shown = QString::fromUtf8(text);
    // Redis names the cause by the error's first word.
    if (text.startsWith("NOAUTH")) {
        return QStringLiteral("Redis asks for a password, and the URL gives none (%1)").arg(shown);
    }
    if (text.startsWith("WRONGPASS")) {
        return QStringLiteral("Redis refused the password, or the user (%1)").arg(shown);
    }
    if (text.startsWith("NOPERM")) {
        return QStringLiteral("Redis does not allow this user the command (%1)").arg(shown);
    }
    if (text.startsWith("WRONGTYPE")) {
        return QStringLiteral("the key holds something else than a stream (%1)").arg(shown);
    }
    return shown;
}

RedisConnection::RedisConnection(const RedisUrl &url, const RelayTimes &times, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_times(times)
    , m_adapter(std::make_unique<RedisQtAdapter>())
    , m_retryTimer(times.clock)
    , m_replyWatch(times.clock)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &EngineTimer::timeout, this, &RedisConnection::open);
    connect(&m_replyWatch, &EngineTimer::timeout, this, &RedisConnection::checkReplies);
    parkAdapter();
}

RedisConnection::~RedisConnection()
{
    m_closing = true;
    if (redisAsyncContext *context = std::exchange(m_context, nullptr)) {
        context->data = nullptr;
        redisAsyncFree(context); // answers every waiting command with null, which is ignored now
        parkAdapter();
    }
}

void RedisConnection::open()
{
    if (m_context || m_closing) {
        return;
    }
    QHostAddress address;
    if (address.setAddress(m_url.host)) {
        connectTo(address.toString());
        return;
    }
    // hiredis would resolve a name with a call that waits: Qt's lookup does not.
    m_state = State::Connecting;
    QHostInfo::lookupHost(m_url.host, this, [this](const QHostInfo &info) {
        m_state = State::Idle;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            forgetContext(
                QStringLiteral("cannot find host %1: %2").arg(m_url.host, info.errorString()));
            return;
        }
        // IPv4 first: a name such as localhost often gives ::1 first, which a server that
        // listens on IPv4 only does not answer.
        const QList<QHostAddress> addresses = info.addresses();
        const auto ipv4 =
            std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress &a) {
                return a.protocol() == QAbstractSocket::IPv4Protocol;
            });
        connectTo((ipv4 != addresses.end() ? *ipv4 : addresses.first()).toString());
    });
}

void RedisConnection::connectTo(const QString &address)
{
    redisAsyncContext *context = redisAsyncConnect(address.toLatin1().constData(), m_url.port);
    if (!context) {
        forgetContext(QStringLiteral("cannot connect: no memory"));
        return;
    }
    if (context->err) {
        const QString reason = QStringLiteral("cannot connect: %1").arg(contextError(context));
        redisAsyncFree(context);
        forgetContext(reason);
        return;
    }
    m_adapter->setContext(context);
    context->data = this;
    redisAsyncSetConnectCallback(context, &RedisConnection::onConnect);
    redisAsyncSetDisconnectCallback(context, &RedisConnection::onDisconnect);
    m_context = context;
    m_state = State::Connecting;
    m_waitingSince = m_times.now();
    m_allowedWait = m_times.redisReplyTimeout;
    m_replyWatch.start(m_times.redisReplyCheck);

    // The greeting: each step's refusal is the connection's failure; PING's answer makes it up.
    const auto refused = [this](const char *what) {
        return [this, what](const redisReply *reply) {
            if (reply && reply->type == REDIS_REPLY_ERROR) {
                drop(QStringLiteral("%1: %2").arg(QLatin1String(what), refusal(reply)));
            }
        };
    };
    if (!m_url.password.isEmpty()) {
        QList<QByteArray> auth{QByteArrayLiteral("AUTH")};
        if (!m_url.user.isEmpty()) {
            auth << m_url.user.toUtf8();
        }
        auth << m_url.password.toUtf8();
        queue(auth, refused("logging in"), {});
    }
    if (m_url.database != 0) {
        queue({QByteArrayLiteral("SELECT"), QByteArray::number(m_url.database)},
              refused("choosing the database"), {});
    }
    queue({QByteArrayLiteral("PING")},
          [this](const redisReply *reply) {
              if (!reply || m_state != State::Connecting) {
                  return;
              }
              // A server that wants a password answers NOAUTH here when the URL gives none.
              if (reply->type == REDIS_REPLY_ERROR) {
                  drop(refusal(reply));
                  return;
              }
              m_state = State::Up;
              m_inOutage = false;
              emit up();
          },
          {});
}

bool RedisConnection::send(const QList<QByteArray> &arguments, ReplyHandler handler,
                           std::chrono::milliseconds extraWait)
{
    return m_state == State::Up && queue(arguments, std::move(handler), extraWait);
}

bool RedisConnection::queue(const QList<QByteArray> &arguments, ReplyHandler handler,
                            std::chrono::milliseconds extraWait)
{
    if (!m_context) {
        return false;
    }
    std::vector<const char *> pointers;
    std::vector<std::size_t> lengths;
    for (const QByteArray &argument : arguments) {
        pointers.push_back(argument.constData());
        lengths.push_back(static_cast<std::size_t>(argument.size()));
    }
    auto pending = std::make_unique<Pending>(Pending{this, std::move(handler)});
    if (redisAsyncCommandArgv(m_context, &RedisConnection::onReply, pending.get(),
                              static_cast<int>(pointers.size()), pointers.data(),
                              lengths.data()) != REDIS_OK) {
        return false;
    }
    pending.release(); // onReply owns it now; hiredis calls it once, with null if the link goes
    if (m_pendingReplies++ == 0 && m_state == State::Up) {
        m_waitingSince = m_times.now();
        m_allowedWait = m_times.redisReplyTimeout;
        m_replyWatch.start(m_times.redisReplyCheck);
    }
    m_allowedWait = std::max(m_allowedWait, m_times.redisReplyTimeout + extraWait);
    return true;
}

void RedisConnection::onReply(redisAsyncContext *context, void *reply, void *privdata)
{
    const std::unique_ptr<Pending> pending(static_cast<Pending *>(privdata));
    RedisConnection *self = pending->owner;
    if (self->m_closing) {
        return;
    }
    if (context == self->m_context && self->m_pendingReplies > 0) {
        if (--self->m_pendingReplies == 0 && self->m_state == State::Up) {
            self->m_replyWatch.stop();
            self->m_allowedWait = self->m_times.redisReplyTimeout;
        }
        self->m_waitingSince = self->m_times.now();
    }
    pending->handler(static_cast<const redisReply *>(reply));
}

void RedisConnection::onConnect(const redisAsyncContext *context, int status)
{
    auto *self = static_cast<RedisConnection *>(context->data);
    if (self && status != REDIS_OK) {
        // hiredis frees the context when this returns.
        self->forgetContext(QStringLiteral("cannot connect: %1").arg(contextError(context)));
    }
}

void RedisConnection::onDisconnect(const redisAsyncContext *context, int status)
{
    auto *self = static_cast<RedisConnection *>(context->data);
    if (self) {
        self->forgetContext(status == REDIS_OK
                                ? QStringLiteral("closed")
                                : QStringLiteral("connection lost: %1").arg(contextError(context)));
    }
}

void RedisConnection::drop(const QString &reason)
{
    // Never inside hiredis's own call: the context is freed once this call stack has unwound.
    QTimer::singleShot(0, this, [this, context = m_context, reason] {
        if (!context || context != m_context) {
            return;
        }
        context->data = nullptr;
        redisAsyncFree(context);
        forgetContext(reason);
    });
}

void RedisConnection::forgetContext(const QString &reason)
{
    m_context = nullptr;
    parkAdapter();
    m_pendingReplies = 0;
    m_replyWatch.stop();
    m_state = State::Idle;
    if (m_closing) {
        return;
    }
    // Told once per outage, and again when its cause changes (refused, then a password asked).
    if (!m_inOutage) {
        m_inOutage = true;
        ++m_outages;
        m_outageReason = reason;
        emit down(reason);
    } else if (reason != m_outageReason) {
        m_outageReason = reason;
        emit down(reason);
    }
    scheduleRetry();
}

void RedisConnection::parkAdapter()
{
    m_parked.ev.data = nullptr;
    m_adapter->setContext(&m_parked);
}

void RedisConnection::checkReplies()
{
    const bool waiting = m_state == State::Connecting || m_pendingReplies > 0;
    if (waiting && m_times.now() - m_waitingSince > m_allowedWait) {
        drop(QStringLiteral("no answer for %1 s")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(m_allowedWait).count()));
    }
}

void RedisConnection::scheduleRetry()
{
    m_retryTimer.start(m_times.redisRetry);
}
