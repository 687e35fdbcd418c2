// The source side: the accept event and its watcher thread, the listening socket, the
// accept of the source connection, and the closing of every socket.

#include "relay/CTresqualDlg.h"
#include "relay/SocketOps.h"
#include "ui/ResourceIds.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace {

constexpr int kWatcherWaitMs = 1000;
// While the process or the system has no descriptor to spare, the waiting connection is
// tried again this often, without a box, until it is accepted.
constexpr int kAcceptRetryMs = 200;
// After a failed wait the watcher pauses, so that a broken event cannot make it spin.
constexpr auto kWatcherFailurePause = std::chrono::milliseconds(100);

QString withCode(const char *format, int code)
{
    return QString::fromLatin1(format).arg(code);
}

} // namespace

bool CTresqualDlg::InitNetwork(QString &error)
{
    m_acceptRetryTimer.setSingleShot(true);
    m_acceptRetryTimer.setInterval(kAcceptRetryMs);
    connect(&m_acceptRetryTimer, &QTimer::timeout, this, [this] { OnSourceAccept(0, 0); });

    auto event = std::make_unique<AcceptEvent>();
    if (const int code = event->create()) {
        error = withCode("Can't create WSAEvent!!!\r\nError = %1.", code);
        return false;
    }
    m_hAcceptEvent = std::move(event);
    try {
        m_watcherThread = std::thread(&CTresqualDlg::AcceptWatcherThread, this);
    } catch (const std::system_error &failure) {
        error =
            withCode("Can't start the accept watcher!!!\r\nError = %1.", failure.code().value());
        return false;
    }
    return true;
}

// Runs on the watcher thread: it only waits and posts. OnDestroy sets the stop flag, wakes
// the wait and joins this thread before the event or the dialog go away.
void CTresqualDlg::AcceptWatcherThread(CTresqualDlg *dialog)
{
    while (!dialog->m_bStopWatcher) {
        switch (dialog->m_hAcceptEvent->wait(kWatcherWaitMs)) {
        case AcceptEvent::WaitResult::Signalled:
            // The event stays disarmed until OnSourceAccept has accepted, so this posts once
            // per waiting connection and none is lost.
            QCoreApplication::postEvent(dialog, new QEvent(WM_SOURCE_ACCEPT));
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

bool CTresqualDlg::CreateServerSocket(int port, QString &error)
{
    UniqueFd listener;
    if (const int code = SocketOps::createTcpSocket(listener)) {
        error = withCode("Can't create socket!\r\nERROR = %1.", code);
        return false;
    }
    int code = SocketOps::allowAddressReuse(listener.get());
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
    // window thread until the next connection comes.
    if ((code = SocketOps::makeNonBlocking(listener.get())) == 0) {
        code = m_hAcceptEvent->associate(listener.get());
    }
    if (code) {
        error = withCode("Error on call WSAEventSelect!\r\nERROR = %1.", code);
        return false;
    }
    m_sockListen = std::move(listener);
    return true;
}

long long CTresqualDlg::OnSourceAccept(unsigned long long, long long)
{
    if (m_bStopWatcher) {
        return 0;
    }
    UniqueFd connection;
    const int code = SocketOps::acceptConnection(m_sockListen.get(), connection);
    if (code == EMFILE || code == ENFILE) {
        // No descriptor for the connection, which goes on waiting. The event stays disarmed,
        // so the watcher does not post for it again; the timer tries again until descriptors
        // are free. The operator is told once, not once per try.
        m_acceptRetryTimer.start();
        if (!m_bAcceptShortReported) {
            m_bAcceptShortReported = true;
            MessageBox(withCode("Can't accept TCP/IP client = ZOLT server!\r\nERROR = %1", code),
                       QStringLiteral("Tresqual"), QMessageBox::Warning);
        }
        return 0;
    }
    m_bAcceptShortReported = false;
    if (code == EAGAIN || code == ECONNABORTED) {
        // The peer gave up before it was accepted: there is nothing to take or report.
        RearmAcceptEvent();
        return 0;
    }
    if (code) {
        MessageBox(withCode("Can't accept TCP/IP client = ZOLT server!\r\nERROR = %1", code),
                   QStringLiteral("Tresqual"), QMessageBox::Warning);
        // Only now: a failure that persists is then reported once per box, not in a cascade
        // of boxes opened from each other's loops.
        RearmAcceptEvent();
        return 0;
    }
    RearmAcceptEvent();
    JournalClear();
    AdoptSource(std::move(connection));
    return 1;
}

void CTresqualDlg::RearmAcceptEvent()
{
    if (m_sockListen.isOpen()) {
        // Its failure can only mean that the listener is going away; nothing then waits.
        m_hAcceptEvent->rearm(m_sockListen.get());
    }
}

void CTresqualDlg::CloseAllSockets()
{
    // A retry would find no listener: nothing waits on a closed one.
    m_acceptRetryTimer.stop();
    m_bAcceptShortReported = false;
    m_sockListen.reset();
    CloseSource();
    for (int i = 0; i < kClientCount; ++i) {
        RetireClientLink(i);
    }
}
