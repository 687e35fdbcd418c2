/*
 * Keeps one connection to Redis going, in clear or over TLS, straight to a host or to the master
 * that sentinels name. open() makes a socket and queues the greeting, becomeUp() ends the attempt
 * once the server has answered well, and close() handles a failure: it chooses the next try and
 * starts m_retryTimer, which calls open() again. Commands and replies are matched by order alone:
 * queue() appends a handler per command and onReadable() takes the front one for a reply.
 * m_attempt changes at each new socket and each close, so work left from an earlier connection can
 * tell that it is stale.
 */
#include "bridge/RedisConnection.h"

#include "bridge/RedisTlsRefusal.h"
#include "bridge/SentinelWatch.h"

#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Who named the node tried, when a sentinel's +switch-master did.
const QString kNamedBySwitch = QStringLiteral("+switch-master");

} // namespace

// Expects an error reply. The server's own text stays in the message, in brackets where a cause is
// put before it, and an error with another first word comes back just as Redis wrote it.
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

// m_sentinels exists only for a sentinel URL, and the other methods test it to tell the two modes
// apart. Nothing connects here: the first open() must be called by the owner.
RedisConnection::RedisConnection(const RedisUrl &url, const RelayTimes &times, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_times(times)
    , m_lookup(this)
    , m_retryTimer(times.clock)
    , m_replyWatch(times.clock)
    , m_host(url.host)
    , m_port(url.port)
{
    if (url.viaSentinels()) {
        m_sentinels = std::make_unique<SentinelWatch>(url, times);
        connect(m_sentinels.get(), &SentinelWatch::named, this, &RedisConnection::onNamed);
        connect(m_sentinels.get(), &SentinelWatch::exhausted, this, &RedisConnection::onExhausted);
        connect(m_sentinels.get(), &SentinelWatch::switched, this, &RedisConnection::onSwitched);
    }
    connect(&m_lookup, &HostLookup::found, this, &RedisConnection::onHostFound);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &EngineTimer::timeout, this, &RedisConnection::open);
    connect(&m_replyWatch, &EngineTimer::timeout, this, &RedisConnection::checkReplies);
}

RedisConnection::~RedisConnection()
{
    m_closing = true; // the waiting commands' handlers are not called any more
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

void RedisConnection::open()
{
    // A call is ignored while a socket exists or the sentinels are being asked, so a late timer
    // and a switch cannot start two attempts at once.
    if (m_socket || m_closing || m_asking) {
        return;
    }
    // With sentinels this method runs twice per try: first it only asks and returns, then
    // onNamed() stores the node, sets ConnectToSwitched and calls it again to connect.
    // AskNextSentinel goes on with the round and keeps its list of failed nodes; AskAgain begins a
    // new round and clears the list.
    if (m_sentinels && m_nextTry != NextTry::ConnectToSwitched) {
        m_asking = true;
        m_sentinels->setTls(m_tls);
        m_sentinels->watch();
        if (m_nextTry == NextTry::AskNextSentinel) {
            m_sentinels->askNext(m_triedReason);
        } else {
            m_failedInRound.clear();
            m_sentinels->ask();
        }
        return;
    }
    // ConnectToSwitched is good for one attempt: unless a failure chooses otherwise, the following
    // one asks the sentinels afresh.
    m_nextTry = NextTry::AskAgain;
    if (m_url.tls && !QSslSocket::supportsSsl()) {
        close(QStringLiteral("cannot connect: this system's Qt has no TLS (its OpenSSL plugin, "
                             "libqopensslbackend, is missing)"));
        return;
    }
    ++m_attempt;
    m_socket = new QSslSocket(this);
    m_reader = std::make_unique<RedisReplyReader>(m_largestReply);
    m_tlsRefusal.clear();
    m_mayWrite = false;
    m_answered = false;
    connect(m_socket, &QSslSocket::connected, this, &RedisConnection::onConnected);
    connect(m_socket, &QSslSocket::encrypted, this, &RedisConnection::onEncrypted);
    connect(m_socket, &QSslSocket::sslErrors, this, &RedisConnection::onSslErrors);
    connect(m_socket, &QSslSocket::errorOccurred, this, &RedisConnection::onSocketError);
    connect(m_socket, &QSslSocket::disconnected, this, [this] { close(closedByServer()); });
    connect(m_socket, &QSslSocket::readyRead, this, &RedisConnection::onReadable);

    m_state = State::Connecting;
    m_waitingSince = m_times.now();
    // A node a sentinel named that does not answer in the sentinel time gives way to the next.
    m_allowedWait = m_sentinels ? m_times.sentinelTimeout : m_times.redisReplyTimeout;
    m_replyWatch.start(m_times.redisReplyCheck);

    // The greeting, written once the connection may carry it: each step's refusal is the
    // connection's failure; PING's answer makes it up.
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
              // With sentinels an answered PING is not enough; the ROLE reply decides.
              if (!m_sentinels) {
                  becomeUp();
              }
          },
          {});
    if (m_sentinels) {
        // A sentinel may name a replica, or something that is no Redis.
        queue({QByteArrayLiteral("ROLE")},
              [this](const redisReply *reply) {
                  // drop() closes only later, so replies that came in the same read still get
                  // here: in attempt 5 it stores 6, and this test then keeps a connection already
                  // given up from coming up.
                  if (!reply || m_state != State::Connecting || m_droppedAttempt == m_attempt + 1) {
                      return;
                  }
                  // ROLE answers an array whose first element is the role's name; another shape
                  // leaves role empty and is refused like a replica.
                  const QByteArray role =
                      reply->type == REDIS_REPLY_ARRAY && reply->elements > 0 &&
                              reply->element[0]->type == REDIS_REPLY_STRING
                          ? QByteArray(reply->element[0]->str,
                                       static_cast<qsizetype>(reply->element[0]->len))
                          : QByteArray();
                  if (role != "master") {
                      drop(QStringLiteral("%1, named by sentinel %2, is not the master (%3)")
                               .arg(RedisUrl::nodeText(m_host, m_port), m_namedBy,
                                    role.isEmpty() ? QStringLiteral("ROLE says no role")
                                                   : QStringLiteral("ROLE says ") +
                                                         QString::fromUtf8(role.left(32))));
                      return;
                  }
                  becomeUp();
              },
              {});
    }

    if (m_url.tls) {
        m_socket->setSslConfiguration(m_tls.configuration());
    }
    m_addresses.clear();
    m_nextAddress = 0;
    SocketAddress literal;
    // An address written as such needs no lookup and is the only one to try; a name goes on in
    // onHostFound() once the lookup ends.
    if (SocketAddress::parse(m_host.toStdString(), literal)) {
        m_addresses.push_back(literal);
        connectToNextAddress();
        return;
    }
    if (const int code = m_lookup.start(m_host.toStdString())) {
        close(QStringLiteral("cannot connect: cannot find host %1: %2")
                  .arg(m_host, QString::fromLocal8Bit(std::strerror(code))));
    }
}

// Reached from the reply that completes the greeting. The state is Up before up() is emitted, so
// its receivers can send() at once, and the previous master is copied before it is overwritten, as
// the comparison after the signal needs both.
void RedisConnection::becomeUp()
{
    m_state = State::Up;
    m_inOutage = false;
    m_nextTry = NextTry::AskAgain;
    const QString node = RedisUrl::nodeText(m_host, m_port);
    const auto now = m_times.now();
    const std::chrono::milliseconds without =
        m_withoutMaster
            ? std::chrono::duration_cast<std::chrono::milliseconds>(now - m_withoutMasterSince)
            : std::chrono::milliseconds{};
    if (m_withoutMaster) {
        m_timeWithoutMaster += without;
        m_withoutMaster = false;
    }
    const QString was = m_master;
    if (node != m_master) {
        m_master = node;
        m_masterSince = m_times.wallTime();
    }
    if (m_sentinels) {
        m_sentinels->confirm();
    }
    emit up();
    // The first master ever reached is no failover, since was is empty then; coming back to the
    // same node is none either.
    if (m_sentinels && !was.isEmpty() && was != node) {
        ++m_failovers;
        emit masterChanged(node, was, without);
    }
}

// The finished spells plus the one still running: 4 s in the past and 1.5 s since the last loss
// give 5500 ms.
std::chrono::milliseconds RedisConnection::timeWithoutMaster() const
{
    return m_timeWithoutMaster + (m_withoutMaster
                                      ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                            m_times.now() - m_withoutMasterSince)
                                      : std::chrono::milliseconds{});
}

QString RedisConnection::retryText() const
{
    return m_sentinels
               ? QStringLiteral("asking the sentinels again")
               : QStringLiteral("trying again every %1 s")
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(m_times.redisRetry)
                              .count());
}

void RedisConnection::describeMaster(BridgeFigures &figures) const
{
    figures.viaSentinels = m_sentinels != nullptr;
    if (!m_sentinels) {
        return;
    }
    figures.master = m_master;
    figures.masterSince = m_masterSince;
    figures.failovers = m_failovers;
    figures.secondsWithoutMaster = static_cast<double>(timeWithoutMaster().count()) / 1000.0;
}

QString RedisConnection::masterChangeLine(const QString &what, const QString &master,
                                          const QString &was,
                                          std::chrono::milliseconds withoutMaster)
{
    return QStringLiteral("%1: the master is now %2 (was %3), after %4 s without one")
        .arg(what, master, was)
        .arg(static_cast<double>(withoutMaster.count()) / 1000.0, 0, 'f', 1);
}

void RedisConnection::onNamed(const QString &host, int port, std::size_t sentinel)
{
    m_asking = false;
    if (m_socket || m_closing) {
        return;
    }
    const QString node = RedisUrl::nodeText(host, port);
    m_namedBy = m_sentinels->sentinelText(sentinel);
    if (m_failedInRound.contains(node)) {
        // Tried in this round already: the next sentinel may know better.
        m_asking = true;
        m_sentinels->askNext(QStringLiteral("names %1 again").arg(node));
        return;
    }
    m_host = host;
    m_port = port;
    m_nextTry = NextTry::ConnectToSwitched;
    open();
}

// The round ended without a usable master. The failed tries that close() kept quiet about are told
// here as one outage, and a new round begins after sentinelRetry.
void RedisConnection::onExhausted(const QString &reason)
{
    m_asking = false;
    m_nextTry = NextTry::AskAgain;
    noteOutage(QStringLiteral("cannot connect: ") + reason, m_times.sentinelRetry);
}

// Ignored when the connection is up with that very node, as each sentinel that is listened to may
// publish the same switch.
void RedisConnection::onSwitched(const QString &host, int port)
{
    if (m_closing || (m_state == State::Up && host == m_host && port == m_port)) {
        return;
    }
    if (m_asking) {
        return; // the round under way asks the sentinels, which name the new master by now
    }
    // Must come before the new node is stored: close() writes the old m_host and m_port into the
    // list of failures and picks a next try, all of which is overwritten below.
    if (m_socket) {
        close(QStringLiteral("the sentinels switched the master to ") +
              RedisUrl::nodeText(host, port));
    }
    m_namedBy = kNamedBySwitch;
    m_failedInRound.clear();
    m_host = host;
    m_port = port;
    m_nextTry = NextTry::ConnectToSwitched;
    m_retryTimer.start(std::chrono::milliseconds{0});
}

void RedisConnection::onHostFound(int code, const std::vector<SocketAddress> &addresses,
                                  const QString &reason)
{
    if (!m_socket || m_state != State::Connecting) {
        return;
    }
    if (code != 0 || addresses.empty()) {
        close(QStringLiteral("cannot connect: cannot find host %1: %2").arg(m_host, reason));
        return;
    }
    m_addresses = addresses;
    connectToNextAddress();
}

// Needs an address left to try: open() puts one in, onHostFound() refuses an empty list, and
// onSocketError() compares the index with the size first. The index moves on before connecting, so
// it names the next address when this one fails.
void RedisConnection::connectToNextAddress()
{
    const SocketAddress &address = m_addresses[m_nextAddress++];
    const QString text = QString::fromStdString(address.addressText());
    const auto port = static_cast<quint16>(m_port);
    // The certificate is checked against the name the operator wrote, not the address.
    if (m_url.tls) {
        m_socket->connectToHostEncrypted(text, port, m_tls.peerName(m_host));
    } else {
        m_socket->connectToHost(text, port);
    }
}

void RedisConnection::onConnected()
{
    // Requests go out as soon as they are written, not held back to fill a packet.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Over TLS the greeting, password included, waits for onEncrypted().
    if (!m_url.tls) {
        m_mayWrite = true;
        flush();
    }
}

void RedisConnection::onEncrypted()
{
    const QSslCertificate peer = m_socket->peerCertificate();
    m_tlsSession = RedisTlsSession{tlsProtocolName(m_socket->sessionProtocol()),
                                   peer.subjectDisplayName(), peer.expiryDate()};
    m_mayWrite = true;
    flush();
}

void RedisConnection::onSslErrors(const QList<QSslError> &errors)
{
    // Never ignored: the handshake fails once this returns, and nothing is sent in clear.
    m_tlsRefusal = describeTlsRefusal(errors, m_tls, m_tls.peerName(m_host));
    // onEncrypted() does not run after a failed check, so the subject and expiry date of the
    // refused certificate are noted here.
    if (!errors.isEmpty()) {
        const QSslCertificate peer = errors.first().certificate();
        if (!peer.isNull()) {
            m_tlsSession.peerSubject = peer.subjectDisplayName();
            m_tlsSession.peerExpiry = peer.expiryDate();
        }
    }
}

void RedisConnection::onSocketError()
{
    if (!m_socket) {
        return;
    }
    const QAbstractSocket::SocketError error = m_socket->error();
    // An address that cannot be reached gives way to the host's next one.
    if (m_state == State::Connecting && m_nextAddress < m_addresses.size() &&
        (error == QAbstractSocket::ConnectionRefusedError ||
         error == QAbstractSocket::NetworkError)) {
        m_socket->abort();
        connectToNextAddress();
        return;
    }
    QString reason = m_socket->errorString();
    const QString alert = m_url.tls ? describeTlsAlert(reason, m_tls) : QString();
    if (!m_tlsRefusal.isEmpty()) {
        reason = m_tlsRefusal;
    } else if (!alert.isEmpty()) {
        reason = alert;
    } else if (error == QAbstractSocket::RemoteHostClosedError) {
        reason = closedByServer();
    } else if (error == QAbstractSocket::HostNotFoundError) {
        reason = QStringLiteral("cannot find host %1: %2").arg(m_host, reason);
    } else if (error == QAbstractSocket::SslHandshakeFailedError) {
        reason = QStringLiteral("the TLS handshake with %1 failed: %2").arg(m_host, reason);
    }
    close(m_state == State::Up ? QStringLiteral("connection lost: ") + reason
                               : QStringLiteral("cannot connect: ") + reason);
}

QString RedisConnection::closedByServer() const
{
    // A server that speaks TLS ends a connection in clear at the first command, without a word.
    if (!m_url.tls && !m_answered) {
        return QStringLiteral("the server speaks TLS: use rediss:// (it closed the connection in "
                              "clear before answering anything)");
    }
    return QStringLiteral("closed by the server");
}

void RedisConnection::onReadable()
{
    // A handler may close the connection, which destroys the reader and clears m_socket, so the
    // attempt is compared again before either is used.
    const std::uint64_t attempt = m_attempt;
    while (m_socket && attempt == m_attempt && m_socket->bytesAvailable() > 0) {
        // All that has come, in one piece: the reader takes it whole.
        const QByteArray received = m_socket->readAll();
        m_answered = true;
        QString reason;
        if (!m_reader->feed(received.constData(), static_cast<std::size_t>(received.size()),
                            reason)) {
            close(reason);
            return;
        }
        RedisReplyReader::Reply reply;
        while (attempt == m_attempt && m_reader->next(reply, reason) && reply) {
            // Published messages answer no command, so they must not take a handler from the
            // queue; other arrays, the replies to SUBSCRIBE among them, do.
            if (m_pushHandler && reply->type == REDIS_REPLY_ARRAY && reply->elements > 0 &&
                reply->element[0]->type == REDIS_REPLY_STRING &&
                QByteArrayView(reply->element[0]->str,
                               static_cast<qsizetype>(reply->element[0]->len)) == "message") {
                m_pushHandler(reply.get());
                continue;
            }
            if (m_sentinels && m_state == State::Up && reply->type == REDIS_REPLY_ERROR) {
                const QByteArray error(reply->str, static_cast<qsizetype>(reply->len));
                // The master became a replica: another one is asked for.
                if (error.startsWith("READONLY") || error.startsWith("UNBLOCKED")) {
                    close(QStringLiteral("%1 is no longer the master (%2)")
                              .arg(RedisUrl::nodeText(m_host, m_port),
                                   QString::fromUtf8(error.left(120))));
                    return;
                }
            }
            if (m_handlers.empty()) {
                close(QStringLiteral("Redis answered a command that was not sent"));
                return;
            }
            // Taken out of the queue before it is called, because it may send a new command or
            // close the connection, and both change m_handlers.
            const ReplyHandler handler = std::move(m_handlers.front());
            m_handlers.pop_front();
            if (m_handlers.empty() && m_state == State::Up) {
                m_replyWatch.stop();
                m_allowedWait = m_times.redisReplyTimeout;
            }
            // The wait starts again at each reply, so with ten commands waiting the limit holds
            // for the gap between two answers, not for all ten.
            m_waitingSince = m_times.now();
            handler(reply.get());
        }
        if (attempt == m_attempt && !reason.isEmpty()) {
            close(reason);
            return;
        }
    }
}

// Refused unless the connection is up; the handler is then neither kept nor called, and the caller
// must send again after up(). extraWait is for a command that Redis itself may hold open, such as
// a blocking read.
bool RedisConnection::send(const QList<QByteArray> &arguments, ReplyHandler handler,
                           std::chrono::milliseconds extraWait)
{
    if (m_state != State::Up) {
        return false;
    }
    queue(arguments, std::move(handler), extraWait);
    return true;
}

void RedisConnection::queue(const QList<QByteArray> &arguments, ReplyHandler handler,
                            std::chrono::milliseconds extraWait)
{
    std::vector<const char *> pointers;
    std::vector<std::size_t> lengths;
    pointers.reserve(static_cast<std::size_t>(arguments.size()));
    lengths.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QByteArray &argument : arguments) {
        pointers.push_back(argument.constData());
        lengths.push_back(static_cast<std::size_t>(argument.size()));
    }
    char *formatted = nullptr;
    const int length = redisFormatCommandArgv(&formatted, static_cast<int>(pointers.size()),
                                              pointers.data(), lengths.data());
    if (length < 0) {
        drop(QStringLiteral("no memory for a command"));
        return;
    }
    m_outgoing.append(formatted, length);
    redisFreeCommand(formatted);

    // After an idle time the clock must start from this command; otherwise the idle time would
    // count as waiting, and the next check could drop a working connection.
    if (m_handlers.empty() && m_state == State::Up) {
        m_waitingSince = m_times.now();
        m_allowedWait = m_times.redisReplyTimeout;
        m_replyWatch.start(m_times.redisReplyCheck);
    }
    m_handlers.push_back(std::move(handler));
    // The longest wait asked for covers the whole queue: with a reply timeout of 10 s, an
    // extraWait of 5 s raises it to 15 s, and a plain command queued behind does not lower it.
    m_allowedWait = std::max(m_allowedWait, m_times.redisReplyTimeout + extraWait);
    // Posted to the event loop once, so commands queued in one go leave in a single write.
    if (!m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_flushPosted = false;
                flush();
            },
            Qt::QueuedConnection);
    }
}

void RedisConnection::flush()
{
    // Until the connection may carry data the bytes stay in m_outgoing, and onConnected() or
    // onEncrypted() calls here again.
    if (!m_socket || !m_mayWrite || m_outgoing.isEmpty()) {
        return;
    }
    // Qt keeps the array itself as its write buffer's block, and sends it in one call, now
    // rather than at the loop's next look at the socket: a scoreboard at the far end waits for
    // it. A write that fails is told by the socket's error signal.
    m_socket->write(std::exchange(m_outgoing, {}));
    m_socket->flush();
}

void RedisConnection::drop(const QString &reason)
{
    // Never inside the socket's or a handler's own call: closed once this call stack unwound.
    m_droppedAttempt = m_attempt + 1;
    // The attempt is captured, so if the connection was closed in the meantime, this does nothing
    // to the one that followed.
    QTimer::singleShot(0, this, [this, attempt = m_attempt, reason] {
        if (m_socket && attempt == m_attempt) {
            close(reason);
        }
    });
}

// Ends the connection or the attempt, calls the waiting handlers with null and plans the next try.
// It works without a socket too, which is how open() reports a system without TLS.
void RedisConnection::close(const QString &reason)
{
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        // Perhaps inside one of its own signals: deleted once that has returned.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_lookup.cancel();
    const bool wasUp = m_state == State::Up;
    // Stops the loops in onReadable() and voids a posted drop().
    ++m_attempt;
    // The session, if one was made, has ended; its server certificate stays as last seen.
    m_tlsSession.protocol.clear();
    m_reader.reset();
    m_outgoing.clear();
    m_mayWrite = false;
    m_replyWatch.stop();
    m_state = State::Idle;
    // Swapped out before the calls, with the state already Idle: a handler that tries to send()
    // gets false and cannot add to the list being walked.
    const std::deque<ReplyHandler> unanswered = std::exchange(m_handlers, {});
    for (const ReplyHandler &handler : unanswered) {
        handler(nullptr);
    }
    // The time without a master starts when a working one is lost, not at the failed attempts
    // after it, which would move the start forward.
    if (wasUp && !m_master.isEmpty() && !m_withoutMaster) {
        m_withoutMaster = true;
        m_withoutMasterSince = m_times.now();
    }
    if (m_sentinels && !wasUp) {
        // A node named in vain costs one try: the next sentinel is asked at once, and the
        // round's failures are told together if none names a master.
        m_failedInRound << RedisUrl::nodeText(m_host, m_port);
        m_triedReason =
            QStringLiteral("names %1: %2").arg(RedisUrl::nodeText(m_host, m_port), reason);
        // The master a switch named is asked for anew; a sentinel's gives way to the next one's.
        m_nextTry = m_namedBy == kNamedBySwitch ? NextTry::AskAgain : NextTry::AskNextSentinel;
        m_retryTimer.start(std::chrono::milliseconds{0});
        return;
    }
    if (m_sentinels) {
        m_nextTry = NextTry::AskAgain;
        noteOutage(reason, std::chrono::milliseconds{0});
        return;
    }
    noteOutage(reason, m_times.redisRetry);
}

// Three refused tries and then a demand for a password make one outage and two down() signals.
// becomeUp() ends the outage; the timer is started on each call, told or not.
void RedisConnection::noteOutage(const QString &reason, std::chrono::milliseconds retry)
{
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
    m_retryTimer.start(retry);
}

// Covers the lookup and the connecting as well, since open() sets m_waitingSince before both. A
// connection that is up with no command waiting is left alone, however long it stays idle.
void RedisConnection::checkReplies()
{
    const bool waiting = m_state == State::Connecting || !m_handlers.empty();
    if (waiting && m_times.now() - m_waitingSince > m_allowedWait) {
        drop(QStringLiteral("no answer for %1 s")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(m_allowedWait).count()));
    }
}
