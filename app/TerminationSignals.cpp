#include "app/TerminationSignals.h"

#include <QApplication>
#include <QWidget>

namespace {

// While boxes keep opening after a signal, they are closed this often.
constexpr int kCloseAgainMs = 50;

} // namespace

TerminationSignals::TerminationSignals()
{
    connect(&m_pipe, &SignalPipe::caught, this, &TerminationSignals::onSignalled);
    m_closeAgain.setInterval(kCloseAgainMs);
    connect(&m_closeAgain, &QTimer::timeout, this, &TerminationSignals::closeWindow);
}

void TerminationSignals::closeOnSignal(QWidget *window)
{
    m_window = window;
    if (!window) {
        m_closeAgain.stop();
    }
}

void TerminationSignals::onSignalled()
{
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
