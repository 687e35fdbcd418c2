// The source side: the accept event and its watcher thread, the listening socket, the
// accept of the source connection, and the closing of every socket.

#include "engine/RelayEngine.h"
#include "net/SocketOps.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace {

constexpr int kWatcherWaitMs = 1000;
// While a waiting connection cannot be accepted (no descriptor to spare, say), it is tried
// again this often, and the operator is told once, until it is accepted.
constexpr int kAcceptRetryMs = 200;
// After a failed wait the watcher pauses, so that a broken event cannot make it spin.
constexpr auto kWatcherFailurePause = std::chrono::milliseconds(100);

QString withCode(const char *format, int code)
{
    return QString::fromLatin1(format).arg(code);
}

} // namespace

bool RelayEngine::InitNetwork(QString &error)
{
    m_acceptRetryTimer.setSingleShot(true);
    m_acceptRetryTimer.setInterval(kAcceptRetryMs);
    connect(&m_acceptRetryTimer, &QTimer::timeout, this, [this] { OnSourceAccept(0, 0); });
    connect(&m_candidateTimer, &QTimer::timeout, this, &RelayEngine::ExpireCandidates);

    auto event = std::make_unique<AcceptEvent>();
    if (const int code = event->create()) {
        error = withCode("Can't create WSAEvent!!!\r\nError = %1.", code);
        return false;
    }
    m_hAcceptEvent = std::move(event);
    try {
        m_watcherThread = std::thread(&RelayEngine::AcceptWatcherThread, this);
    } catch (const std::system_error &failure) {
        error =
            withCode("Can't start the accept watcher!!!\r\nError = %1.", failure.code().value());
        return false;
    }
    return true;
}

// Runs on the watcher thread: it only waits and posts. Shutdown sets the stop flag, wakes
// the wait and joins this thread before the event or the engine go away.
void RelayEngine::AcceptWatcherThread(RelayEngine *engine)
{
    while (!engine->m_bStopWatcher) {
        switch (engine->m_hAcceptEvent->wait(kWatcherWaitMs)) {
        case AcceptEvent::WaitResult::Signalled:
            // The event stays disarmed until OnSourceAccept has accepted, so this posts once
            // per waiting connection and none is lost.
            QCoreApplication::postEvent(engine, new QEvent(WM_SOURCE_ACCEPT));
            break;
        case AcceptEvent::WaitResult::Failed:
            std::this_thread::sleep_for(kWatcherFailurePause);
            break;
        case AcceptEvent::WaitResult::TimedOut:
        case AcceptEvent::WaitResult::Woken:
            break;
        }
    }
}

bool RelayEngine::CreateServerSocket(int port, QString &error)
{
    UniqueFd listener;
    if (!OpenListener(port, listener, error)) {
        return false;
    }
    m_sockListen = std::move(listener);
    return true;
}

bool RelayEngine::MoveServer(int port, QString &error)
{
    UniqueFd listener;
    if (!OpenListener(port, listener, error)) {
        return false;
    }
    // The old listener leaves the accept event as it closes. Connections made to the old port
    // go with it: the source's and the candidates'.
    m_acceptRetryTimer.stop();
    m_bAcceptFailureReported = false;
    m_sockListen = std::move(listener);
    while (!m_candidates.empty()) {
        DropCandidate(m_candidates.begin());
    }
    if (m_sockSource.isOpen()) {
        CloseSource();
        emit sourceClosed();
    }
    return true;
}

bool RelayEngine::OpenListener(int port, UniqueFd &listener, QString &error)
{
    if (const int code = SocketOps::createTcpSocket(listener)) {
        error = withCode("Can't create socket!\r\nERROR = %1.", code);
        return false;
    }
    // Port 0 would listen where the system likes and a larger number on its low 16 bits: in
    // neither case where the scoring system connects.
    int code = port < 1 || port > 0xFFFF ? EINVAL : SocketOps::allowAddressReuse(listener.get());
    if (code == 0) {
        code = SocketOps::bindAnyAddress(listener.get(), port);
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
    // engine's thread until the next connection comes.
    if ((code = SocketOps::makeNonBlocking(listener.get())) == 0) {
        code = m_hAcceptEvent->associate(listener.get());
    }
    if (code) {
        error = withCode("Error on call WSAEventSelect!\r\nERROR = %1.", code);
        return false;
    }
    return true;
}

QString RelayEngine::sourcePeer() const
{
    std::string name;
    if (m_sockSource.isOpen() && SocketOps::peerName(m_sockSource.get(), name) == 0) {
        return QString::fromStdString(name);
    }
    return {};
}

int RelayEngine::listeningPort() const
{
    int port = 0;
    if (m_sockListen.isOpen()) {
        SocketOps::localPort(m_sockListen.get(), port);
    }
    return port;
}

long long RelayEngine::OnSourceAccept(unsigned long long, long long)
{
    if (m_bStopWatcher) {
        return 0;
    }
    UniqueFd connection;
    int code = SocketOps::acceptConnection(m_sockListen.get(), connection);
    // Descriptors held by candidates are never the reason why the scoring system cannot be
    // accepted: the oldest candidate gives its descriptor up, as often as it takes.
    while ((code == EMFILE || code == ENFILE) && !m_candidates.empty()) {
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
            m_acceptRetryTimer.start();
        }
        if (!m_bAcceptFailureReported) {
            m_bAcceptFailureReported = true;
            Report(RelayFailure::Kind::Accept, QStringLiteral("Tresqual"),
                   withCode("Can't accept TCP/IP client = ZOLT server!\r\nERROR = %1", code));
        }
        return 0;
    }
    m_bAcceptFailureReported = false;
    RearmAcceptEvent();
    if (IsRefusedSource(connection.get())) {
        std::string peer;
        SocketOps::peerName(connection.get(), peer);
        ++m_nSourcesRefused;
        emit sourceRefused(QString::fromStdString(peer));
        return 0; // closed at once; nothing changes
    }
    if (m_sockSource.isOpen()) {
        AddCandidate(std::move(connection));
        return 0;
    }
    AdoptSource(std::move(connection));
    return 1;
}

void RelayEngine::RearmAcceptEvent()
{
    if (m_sockListen.isOpen()) {
        // Its failure can only mean that the listener is going away; nothing then waits.
        m_hAcceptEvent->rearm(m_sockListen.get());
    }
}

void RelayEngine::AdoptSource(UniqueFd connection)
{
    const bool replacing = m_sockSource.isOpen();
    CloseSource();
    m_sockSource = std::move(connection);
    m_bSourceHasSpoken = false;
    m_sourceLastHeard = std::chrono::steady_clock::now();
    m_sourceFigures = SourceFigures{sourcePeer(), QDateTime::currentDateTimeUtc(), 0, 0};
    m_notifySourceReadable = SocketWatch(m_sockSource.get(), QSocketNotifier::Read, this,
                                         [this] { ReceiveAndForward(); });
    emit sourceStateChanged(true);
    emit sourceAccepted(sourcePeer(), replacing);
}

void RelayEngine::CloseSource()
{
    if (!m_sockSource.isOpen()) {
        return;
    }
    m_notifySourceReadable.release();
    m_sockSource.reset();
    m_sourceFigures = SourceFigures{};
    emit sourceStateChanged(false);
}

void RelayEngine::CloseAllSockets()
{
    // A retry would find no listener: nothing waits on a closed one.
    m_acceptRetryTimer.stop();
    m_bAcceptFailureReported = false;
    m_sockListen.reset();
    CloseSource();
    while (!m_candidates.empty()) {
        DropCandidate(m_candidates.begin());
    }
    for (const auto &slot : m_slots) {
        slot->retire();
    }
}
