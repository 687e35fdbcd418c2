#include "app/ServiceSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler: set before the handlers are installed and reset
// after they are removed.
volatile sig_atomic_t s_writeEnd = -1;

} // namespace

ServiceSignals::ServiceSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_readEnd.reset(ends[0]);
    m_writeEnd.reset(ends[1]);
    s_writeEnd = m_writeEnd.get();

    m_notifier = new QSocketNotifier(m_readEnd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ServiceSignals::onSignalled);

    struct sigaction action = {};
    action.sa_handler = &ServiceSignals::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int k = 0; k < 3; ++k) {
        // Cannot fail for these signals and a valid action.
        ::sigaction(kSignals[k], &action, &m_previous[k]);
    }
}

ServiceSignals::~ServiceSignals()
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

// Runs in the signal handler: only async-signal-safe calls.
void ServiceSignals::onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // Fails only when the pipe is full; the signals already waiting then say enough.
    [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &byte, 1);
    errno = savedErrno;
}

void ServiceSignals::onSignalled()
{
    unsigned char bytes[64];
    ssize_t count;
    while ((count = ::read(m_readEnd.get(), bytes, sizeof bytes)) > 0) {
        for (ssize_t k = 0; k < count; ++k) {
            if (bytes[k] == SIGHUP) {
                emit reloadRequested();
            } else {
                emit terminationRequested();
            }
        }
    }
}
