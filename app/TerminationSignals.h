#pragma once

#include "net/UniqueFd.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <csignal>

class QSocketNotifier;
class QWidget;

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C or a closed terminal) close the window as its
// close box does, so that teardown runs and the settings are stored, instead of ending the
// process on the spot. Any message box open at that moment is closed first, as its OK button
// would; a box that the program opens after that is closed too, until the window has gone.
//
// The handler only writes one byte to a pipe (a self-pipe: write() is safe in a signal
// handler); the window thread reads it through a socket notifier, so the closing itself runs
// in the event loop like any other event. A signal that comes before the event loop runs
// waits in the pipe until it does. One object at a time; window thread only.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers. Should the pipe not be made, nothing is installed and the signals
    // keep their earlier effect: the program works as it did, only less gracefully.
    TerminationSignals();
    // Gives the three signals back their earlier handlers.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // The window that a signal closes; null for none (a signal then only waits for one).
    void closeOnSignal(QWidget *window);
    // True once the handlers are installed.
    bool isInstalled() const { return m_readEnd.isOpen(); }

private:
    static void onSignal(int signalNumber);
    // Reads what the handler wrote and closes the window.
    void onSignalled();
    // Closes the message boxes in front of the window, then the window.
    void closeWindow();

    UniqueFd m_readEnd;                    // the pipe's end that the window thread reads
    UniqueFd m_writeEnd;                   // the pipe's end that the handler writes to
    QSocketNotifier *m_notifier = nullptr; // watches m_readEnd; a child of this object
    QPointer<QWidget> m_window;            // closed on a signal; null when there is none
    bool m_signalled = false;              // a signal has come; the window is to close
    QTimer m_closeAgain; // closes boxes that opened after the first closing, until the end
    struct sigaction m_previous[3] = {}; // what SIGTERM, SIGINT and SIGHUP did before
};
