/*
 * Keeps a link to the active relay and feeds its run into the engine's journal. connectNow() makes
 * the socket, onConnected() greets with the held run and offset, and onReadable() passes bytes to
 * takeFrames(), which hands runs and chunks to the sink. Failures of the link meet in lose(),
 * which arms the retry timer that leads back to connectNow(). The journal itself is the record of
 * progress: heldRun() and heldOffset() are read from it anew for the greeting, the frame checks
 * and the figures, so no second counter can drift from it.
 */
#include "standby/FollowSource.h"

#include "bridge/RedisTlsRefusal.h"
#include "engine/RelayEngine.h"
#include "net/FollowerProtocol.h"
#include "net/HostName.h"
#include "net/SocketAddress.h"

#include <QSslSocket>

#include <utility>

namespace {

// What the socket may hold that is not read yet: a few of the largest frames.
constexpr qint64 kReadBufferBytes = 1 << 18;

} // namespace

FollowSource::FollowSource(RelayEngine &engine, const QString &host, int port, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_host(host)
    , m_port(port)
    , m_retry(engine.times().clock)
    , m_silence(engine.times().clock)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &EngineTimer::timeout, this, &FollowSource::connectNow);
    m_silence.setSingleShot(true);
    connect(&m_silence, &EngineTimer::timeout, this, [this] {
        lose(QStringLiteral("no frame for %1 ms").arg(m_engine.times().followSilence.count()));
    });
}

FollowSource::~FollowSource()
{
    stop();
}

bool FollowSource::parsePlace(const QString &text, QString &host, int &port)
{
    const QString place = text.trimmed();
    const qsizetype colon = place.lastIndexOf(u':');
    // The last colon parts host from port; at 0 the host would be empty, as in ":8471".
    if (colon <= 0) {
        return false;
    }
    QString name = place.left(colon);
    bool number = false;
    const int value = place.mid(colon + 1).toInt(&number);
    // toInt() takes a leading plus sign, so "+80" has to be refused by hand.
    if (!number || value < 1 || value > 0xFFFF || place.mid(colon + 1).startsWith(u'+')) {
        return false;
    }
    SocketAddress address;
    if (name.startsWith(u'[') && name.endsWith(u']')) {
        name = name.mid(1, name.size() - 2);
        if (!SocketAddress::parse(name.toStdString(), address) || address.family() != AF_INET6) {
            return false;
        }
    } else if (name.contains(u':') || (!SocketAddress::parse(name.toStdString(), address) &&
                                       !isHostName(name.toStdString()))) {
        // A bare IPv6 address is refused: in "2001:db8::2:8471" nothing tells the port from a last
        // group.
        return false;
    }
    host = name;
    port = value;
    return true;
}

SourceIdentity FollowSource::identity() const
{
    return SourceIdentity{SourceIdentity::Kind::Follow,
                          QString::fromStdString(hostAndPort(m_host.toStdString(), m_port))};
}

std::uint64_t FollowSource::heldRun() const
{
    const RelayCore::RunRecord *run = m_engine.currentRun();
    return run ? run->identity.id : 0;
}

std::int64_t FollowSource::heldOffset() const
{
    const RelayCore::RunRecord *run = m_engine.currentRun();
    // The run's base is taken off the journal's end: an end of 10000 with a base of 4000 gives
    // 6000.
    return run ? m_engine.journal().endOffset() - run->base : 0;
}

void FollowSource::start(bool afresh)
{
    m_bStarted = true;
    m_retryDelay = kFirstRetry;
    m_bAfresh = afresh;
    connectNow();
}

void FollowSource::stop()
{
    if (!m_bStarted) {
        return;
    }
    // Cleared before the abort, so that a lose() it might bring about returns at once and arms no
    // retry.
    m_bStarted = false;
    m_retry.stop();
    m_silence.stop();
    m_bFollowing = false;
    if (m_socket) {
        m_socket->abort();
    }
    m_in.clear();
    m_engine.sourceSink().sourceEnded();
}

void FollowSource::connectNow()
{
    if (!m_bStarted) {
        return;
    }
    // What an earlier link left must not reach this one: its last tick would give a false lag, and
    // its TLS refusal a wrong reason for the next failure.
    m_in.clear();
    m_activeEnd = -1;
    m_tlsRefusal.clear();
    m_bFramed = false;
    makeSocket();
    m_socket->abort();
    if (auto *secure = qobject_cast<QSslSocket *>(m_socket)) {
        // The files as the settings read them last: a renewed certificate serves this link.
        secure->setSslConfiguration(m_tls->configuration());
        secure->connectToHostEncrypted(m_host, static_cast<quint16>(m_port),
                                       m_tls->peerName(m_host));
    } else {
        m_socket->connectToHost(m_host, static_cast<quint16>(m_port));
    }
    // Until the link is up this timer bounds the connecting and the TLS handshake; onConnected()
    // starts it again with the limit for frames.
    m_silence.start(m_engine.times().connectTimeout);
}

void FollowSource::makeSocket()
{
    // Both sides are true for TLS. A socket of the right kind is used again, and a change by
    // setTls() takes effect at the next connectNow().
    if (m_socket && (qobject_cast<QSslSocket *>(m_socket) != nullptr) == m_tls.has_value()) {
        return;
    }
    if (m_socket) {
        // The old socket lives on until the event loop deletes it, so its signals are cut first; a
        // late error would otherwise lose the new link.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    // A plain link makes no QSslSocket: that would load the TLS library for nothing.
    if (m_tls) {
        auto *secure = new QSslSocket(this);
        // The greeting waits for the session.
        connect(secure, &QSslSocket::encrypted, this, &FollowSource::onConnected);
        // No handler ignores these errors, so the handshake fails after them; onSocketError() then
        // shows this text in place of the socket's own.
        connect(secure, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            m_tlsRefusal = describeTlsRefusal(errors, *m_tls, m_tls->peerName(m_host),
                                              QStringLiteral("the active relay"));
        });
        m_socket = secure;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &FollowSource::onConnected);
    }
    m_socket->setReadBufferSize(kReadBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &FollowSource::onReadable);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &FollowSource::onSocketError);
}

void FollowSource::onSocketError(QAbstractSocket::SocketError error)
{
    // An active that refuses this relay's certificate closes the session before its first
    // frame, which is all that is seen of it here.
    lose(!m_tlsRefusal.isEmpty() ? m_tlsRefusal
         : m_tls && !m_bFramed && error == QAbstractSocket::RemoteHostClosedError
             ? QStringLiteral("the active relay closed the TLS link before its first frame (does "
                              "it trust this relay's certificate?)")
             : m_socket->errorString());
}

void FollowSource::onConnected()
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const std::string hello = FollowerProtocol::helloBytes(
        m_bAfresh ? FollowerProtocol::Hello{}
                  : FollowerProtocol::Hello{FollowerProtocol::kVersion, heldRun(),
                                            static_cast<std::uint64_t>(heldOffset())});
    m_socket->write(hello.data(), static_cast<qint64>(hello.size()));
    m_bFollowing = true;
    m_silence.start(m_engine.times().followSilence);
    m_engine.sourceSink().sourceConnected(identity());
    emit reported(
        QtInfoMsg,
        m_bAfresh ? QStringLiteral("following %1 from the start of its run").arg(identity().peer)
                  : QStringLiteral("following %1 from offset %2 of run %3")
                        .arg(identity().peer)
                        .arg(heldOffset())
                        .arg(heldRun(), 16, 16, QLatin1Char('0')));
}

void FollowSource::onReadable()
{
    // Reading makes room in the bounded socket buffer, so the loop goes on until nothing waits;
    // forward() then runs once for all the chunks taken.
    while (m_bFollowing && m_socket->bytesAvailable() > 0) {
        m_in.append(m_socket->read(kReadBufferBytes));
        if (!takeFrames()) {
            return;
        }
    }
    if (m_bFollowing) {
        m_engine.sourceSink().forward();
    }
}

bool FollowSource::takeFrames()
{
    SourceSink &sink = m_engine.sourceSink();
    qsizetype at = 0;
    bool framed = false;
    for (;;) {
        const FollowerProtocol::FrameRead read = FollowerProtocol::readFrame(
            m_in.constData() + at, static_cast<std::size_t>(m_in.size() - at));
        if (read.status == FollowerProtocol::Status::NeedMore) {
            break;
        }
        if (read.status != FollowerProtocol::Status::Done) {
            // lose() empties m_in, so the loop must be left at once after it, without the trimming
            // by at below.
            lose(QStringLiteral("the active sent what the protocol does not: %1")
                     .arg(QString::fromStdString(read.why)));
            return false;
        }
        const FollowerProtocol::Frame &frame = read.frame;
        framed = true;
        switch (frame.type) {
        case FollowerProtocol::FrameType::Run:
            m_retryDelay = kFirstRetry; // followed: a later loss is tried again soon
            // The run the journal holds, from where it stands, goes on; anything else starts
            // afresh under the active's identity.
            if (frame.run != heldRun() || static_cast<std::int64_t>(frame.offset) != heldOffset()) {
                // With run 7 held up to 6000, a frame for run 7 at 6000 changes nothing, while run
                // 7 at 0, or run 8, comes here.
                sink.followRun(
                    RunIdentity{frame.run, frame.start, QString::fromStdString(frame.text)},
                    static_cast<std::int64_t>(frame.offset));
            }
            break;
        case FollowerProtocol::FrameType::Chunk:
            // With no run held heldOffset() is 0, so the offset alone would let a chunk at 0
            // through; the run is checked too. A gap or an overlap ends the link, which keeps the
            // journal's offsets in step with the active's.
            if (heldRun() == 0 || static_cast<std::int64_t>(frame.offset) != heldOffset()) {
                lose(QStringLiteral("the active sent a chunk at offset %1 where the run stands at "
                                    "%2")
                         .arg(frame.offset)
                         .arg(heldOffset()));
                return false;
            }
            sink.append(frame.data, frame.size, false);
            break;
        case FollowerProtocol::FrameType::Tick:
            m_activeEnd = static_cast<std::int64_t>(frame.offset);
            m_tickRun = heldRun();
            break;
        case FollowerProtocol::FrameType::Refusal:
            // What the journal holds may be what the active never had (this relay was the
            // active one): the next greeting asks for the run from its start.
            m_bAfresh = true;
            lose(QStringLiteral("refused: %1").arg(QString::fromStdString(frame.text)));
            return false;
        }
        at += static_cast<qsizetype>(read.used);
    }
    m_in.remove(0, at);
    m_bFramed = m_bFramed || framed;
    // Only a whole frame counts as a sign of life: bytes that never complete one do not put off
    // the silence timer.
    if (framed) {
        m_silence.start(m_engine.times().followSilence);
    }
    return true;
}

void FollowSource::lose(const QString &why)
{
    if (!m_bStarted) {
        return;
    }
    const bool wasFollowing = m_bFollowing;
    m_bFollowing = false;
    m_silence.stop();
    m_in.clear();
    // Aborting from inside the socket's own signal is safe: it emits nothing further here.
    m_socket->abort();
    // A failure that repeats while the active stays away is reported once; a new reason, or the
    // loss of a link that was up, is reported again.
    if (why != m_lastFailure || wasFollowing) {
        emit reported(QtWarningMsg, QStringLiteral("following %1: %2; trying again within %3 ms")
                                        .arg(identity().peer, why)
                                        .arg(m_engine.times().followRetry.count()));
    }
    m_lastFailure = why;
    m_engine.sourceSink().sourceFailed(identity(), why);
    m_retry.start(m_retryDelay);
    // Doubles until start() or a run frame resets it: with a followRetry of 1000 the waits are 25,
    // 50, 100, 200, 400, 800, then 1000 ms.
    m_retryDelay = std::min(m_retryDelay * 2, m_engine.times().followRetry);
}

FollowSource::Figures FollowSource::figures() const
{
    Figures figures;
    figures.active = identity().peer;
    figures.following = m_bFollowing;
    figures.run = heldRun();
    figures.offset = heldOffset();
    // Chunks that follow a tick can carry the journal past it, hence the floor at 0: a tick at
    // 5000 gives 800 with 4200 held, and 0 with 5200.
    figures.lagBytes = m_activeEnd >= 0 && m_tickRun == figures.run
                           ? std::max<std::int64_t>(m_activeEnd - figures.offset, 0)
                           : 0;
    figures.lastFailure = m_lastFailure;
    return figures;
}
