#include "engine/SignalPipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler: a plain int, set before the handlers are installed
// and reset after they are removed.
volatile sig_atomic_t s_writeEnd = -1;

} // namespace

SignalPipe::SignalPipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_readEnd.reset(ends[0]);
    m_writeEnd.reset(ends[1]);
    s_writeEnd = m_writeEnd.get();

    m_notifier = new QSocketNotifier(m_readEnd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::onReadable);

    struct sigaction action = {};
    action.sa_handler = &SignalPipe::onSignal;
    sigemptyset(&action.sa_mask);
    // Calls interrupted by a signal go on, as they would without a handler.
    action.sa_flags = SA_RESTART;
    for (int k = 0; k < 3; ++k) {
        // Cannot fail for these signals and a valid action.
        ::sigaction(kSignals[k], &action, &m_previous[k]);
    }
}

SignalPipe::~SignalPipe()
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
void SignalPipe::onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // Fails only when the pipe is full; the signals already waiting then say enough.
    [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &byte, 1);
    errno = savedErrno;
}

void SignalPipe::onReadable()
{
    unsigned char bytes[64];
    ssize_t count;
    while ((count = ::read(m_readEnd.get(), bytes, sizeof bytes)) > 0) {
        for (ssize_t k = 0; k < count; ++k) {
            emit caught(bytes[k]);
        }
    }
}
