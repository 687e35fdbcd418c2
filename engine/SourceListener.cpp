// The listening socket and the accept of the source connection, with the accept watcher that
// tells when a connection waits.

#include "engine/SourceListener.h"

#include "engine/RelayCore.h"
#include "engine/TcpSource.h"
#include "net/SocketOps.h"

#include <cerrno>
#include <string>

namespace {

QString withCode(const char *format, int code)
{
    return QString::fromLatin1(format).arg(code);
}

} // namespace

SourceListener::SourceListener(TcpSource &source, const RelayCore &core, const RelayTimes &times,
                               QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_core(core)
    , m_times(times)
    , m_acceptRetryTimer(times.clock)
    , m_candidateTimer(times.clock)
    , m_takeoverTimer(times.clock)
{
    m_acceptRetryTimer.setSingleShot(true);
    connect(&m_acceptRetryTimer, &EngineTimer::timeout, this, [this] { OnSourceAccept(0, 0); });
    connect(&m_candidateTimer, &EngineTimer::timeout, this, &SourceListener::ExpireCandidates);
    m_takeoverTimer.setSingleShot(true);
    connect(&m_takeoverTimer, &EngineTimer::timeout, this, &SourceListener::CheckTakeover);
}

SourceListener::~SourceListener() = default;

bool SourceListener::startWatcher(QString &error)
{
    auto watcher = std::make_unique<AcceptWatcher>(*this);
    if (!watcher->start(error)) {
        return false;
    }
    m_watcher = std::move(watcher);
    return true;
}

void SourceListener::shutdown()
{
    m_bShutDown = true;
    // The watcher reads its event: it has ended before the event goes away.
    m_watcher.reset();
    closeAll();
}

bool SourceListener::event(QEvent *event)
{
    if (event->type() == AcceptWatcher::WM_SOURCE_ACCEPT) {
        OnSourceAccept(0, 0);
        return true;
    }
    return QObject::event(event);
}

bool SourceListener::CreateServerSocket(int port, QString &error, const QString &address)
{
    UniqueFd listener;
    if (!OpenListener(address, port, listener, error)) {
        return false;
    }
    m_sockListen = std::move(listener);
    m_listenAddress = address;
    return true;
}

bool SourceListener::MoveServer(int port, QString &error, const QString &address)
{
    UniqueFd listener;
    if (!OpenListener(address, port, listener, error)) {
        return false;
    }
    m_listenAddress = address;
    // The old listener leaves the accept event as it closes. Connections made to the old port
    // go with it: the source's and the candidates'.
    m_acceptRetryTimer.stop();
    m_bAcceptFailureReported = false;
    m_sockListen = std::move(listener);
    DropAllCandidates();
    if (m_source.isOpen()) {
        m_source.close();
        emit sourceClosed();
    }
    return true;
}

bool SourceListener::OpenListener(const QString &address, int port, UniqueFd &listener,
                                  QString &error)
{
    const SocketAddress everyIpv4(in_addr{htonl(INADDR_ANY)}, 0);
    SocketAddress where = everyIpv4;
    const bool known = address.isEmpty() || SocketAddress::parse(address.toStdString(), where);
    int code = SocketOps::createTcpSocket(listener, where.family());
    if (code == EAFNOSUPPORT && where.family() == AF_INET6 && where.isUnspecified()) {
        // A system without IPv6 has no address but its IPv4 ones: every address is all of them.
        where = everyIpv4;
        code = SocketOps::createTcpSocket(listener, AF_INET);
    }
    if (code) {
        error = withCode("Can't create socket!\r\nERROR = %1.", code);
        return false;
    }
    // Port 0 would listen where the system likes and a larger number on its low 16 bits: in
    // neither case where the scoring system connects.
    code =
        !known || port < 1 || port > 0xFFFF ? EINVAL : SocketOps::allowAddressReuse(listener.get());
    if (code == 0 && where.family() == AF_INET6 && where.isUnspecified()) {
        code = SocketOps::acceptBothFamilies(listener.get());
    }
    if (code == 0) {
        where.setPort(port);
        code = SocketOps::bindAddress(listener.get(), where);
    }
    if (code) {
        error = withCode("Can't bind socket!\r\nERROR = %1.", code);
        return false;
    }
    if ((code = SocketOps::listenForConnections(listener.get()))) {
        error = withCode("Can't listen socket!\r\nERROR = %1.", code);
        return false;
    }
    // Tying the listener to the event makes it non-blocking as well: an accept message that
    // finds no connection waiting (one posted for an earlier listener) must not hold up the
    // engine's thread until the next connection comes. Without a watcher nobody would be told
    // of a connection: the listener is not opened at all.
    if ((code = SocketOps::makeNonBlocking(listener.get())) == 0) {
        code = m_watcher ? m_watcher->event().associate(listener.get()) : EBADF;
    }
    if (code) {
        error = withCode("Error on call WSAEventSelect!\r\nERROR = %1.", code);
        return false;
    }
    return true;
}

void SourceListener::stopListening()
{
    // A retry would find no listener: nothing waits on a closed one.
    m_acceptRetryTimer.stop();
    m_bAcceptFailureReported = false;
    m_sockListen.reset();
}

void SourceListener::closeAll()
{
    stopListening();
    m_source.close();
    DropAllCandidates();
}

int SourceListener::listeningPort() const
{
    int port = 0;
    if (m_sockListen.isOpen()) {
        SocketOps::localPort(m_sockListen.get(), port);
    }
    return port;
}

long long SourceListener::OnSourceAccept(unsigned long long, long long)
{
    if (m_bShutDown) {
        return 0;
    }
    UniqueFd connection;
    int code = SocketOps::acceptConnection(m_sockListen.get(), connection);
    // Descriptors held by candidates are never the reason why the scoring system cannot be
    // accepted: the oldest candidate gives its descriptor up, as often as it takes, and its
    // share of the strangers' descriptors with it, which a soft limit lowered by the shortage
    // might not grant again.
    DescriptorReserve::OutsiderShare givenUp;
    while ((code == EMFILE || code == ENFILE) && !m_candidates.empty()) {
        givenUp = std::move(m_candidates.front().share);
        DropCandidate(m_candidates.begin());
        code = SocketOps::acceptConnection(m_sockListen.get(), connection);
    }
    if (code == EMFILE || code == ENFILE) {
        emit descriptorsExhausted();
    }
    if (code == EAGAIN || code == ECONNABORTED) {
        // The peer gave up before it was accepted: there is nothing to take or report.
        RearmAcceptEvent();
        return 0;
    }
    if (code) {
        // The connection goes on waiting. The event stays disarmed, so the watcher does not
        // post for it again; the timer tries again until it is taken (descriptors are short
        // for a while, typically). The operator is told once, not once per try. Without a
        // listener there is nothing to try again.
        if (m_sockListen.isOpen()) {
            m_acceptRetryTimer.start(m_times.acceptRetry);
        }
        if (!m_bAcceptFailureReported) {
            m_bAcceptFailureReported = true;
            emit failed(RelayFailure{
                RelayFailure::Kind::Accept, QStringLiteral("Tresqual"),
                withCode("Can't accept TCP/IP client = ZOLT server!\r\nERROR = %1", code),
                RelayFailure::Icon::Warning, -1, false});
        }
        return 0;
    }
    m_bAcceptFailureReported = false;
    RearmAcceptEvent();
    if (IsRefusedSource(connection.get())) {
        Refuse(connection);
        return 0; // nothing changes
    }
    if (m_source.isOpen()) {
        AddCandidate(std::move(connection), std::move(givenUp));
        return 0;
    }
    AdoptSource(std::move(connection));
    return 1;
}

void SourceListener::Refuse(UniqueFd &connection)
{
    std::string peer;
    SocketOps::peerName(connection.get(), peer);
    connection.reset();
    ++m_nSourcesRefused;
    emit sourceRefused(QString::fromStdString(peer));
}

void SourceListener::RearmAcceptEvent()
{
    if (m_sockListen.isOpen() && m_watcher) {
        // Its failure can only mean that the listener is going away; nothing then waits.
        m_watcher->event().rearm(m_sockListen.get());
    }
}

void SourceListener::AdoptSource(UniqueFd connection)
{
    const bool replacing = m_source.isOpen();
    m_source.adopt(std::move(connection));
    emit sourceAccepted(m_source.peer(), replacing);
}
