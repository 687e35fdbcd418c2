#include "app/TerminationSignals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
// While boxes keep opening after a signal, they are closed this often.
constexpr int kCloseAgainMs = 50;

// The pipe's write end, for the handler: a plain int, set before the handlers are installed
// and reset after they are removed.
volatile sig_atomic_t s_writeEnd = -1;

} // namespace

TerminationSignals::TerminationSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_readEnd.reset(ends[0]);
    m_writeEnd.reset(ends[1]);
    s_writeEnd = m_writeEnd.get();

    m_notifier = new QSocketNotifier(m_readEnd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onSignalled);
    m_closeAgain.setInterval(kCloseAgainMs);
    connect(&m_closeAgain, &QTimer::timeout, this, &TerminationSignals::closeWindow);

    struct sigaction action = {};
    action.sa_handler = &TerminationSignals::onSignal;
    sigemptyset(&action.sa_mask);
    // Calls interrupted by a signal go on, as they would without a handler.
    action.sa_flags = SA_RESTART;
    for (int k = 0; k < 3; ++k) {
        // Cannot fail for these signals and a valid action.
        ::sigaction(kSignals[k], &action, &m_previous[k]);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!isInstalled()) {
        return;
    }
    for (int k = 0; k < 3; ++k) {
        ::sigaction(kSignals[k], &m_previous[k], nullptr);
    }
    s_writeEnd = -1;
    delete m_notifier; // lets go of the descriptor before it is closed
}

void TerminationSignals::closeOnSignal(QWidget *window)
{
    m_window = window;
    if (!window) {
        m_closeAgain.stop();
    }
}

// Runs in the signal handler: only async-signal-safe calls.
void TerminationSignals::onSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // Fails only when the pipe is full, and then a byte is waiting anyway.
    [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &byte, 1);
    errno = savedErrno;
}

void TerminationSignals::onSignalled()
{
    char bytes[64];
    while (::read(m_readEnd.get(), bytes, sizeof bytes) > 0) {
    }
    m_signalled = true;
    closeWindow();
}

void TerminationSignals::closeWindow()
{
    if (!m_signalled || !m_window) {
        return;
    }
    // Each box in front of the window closes as its OK button would close it; the code that
    // opened it then goes on as after any answer.
    while (QWidget *modal = QApplication::activeModalWidget()) {
        if (modal == m_window || !modal->isVisible() || !modal->close()) {
            break;
        }
    }
    m_window->close();
    // A box opened by the code that goes on after the first closing is closed in turn.
    m_closeAgain.start();
}
