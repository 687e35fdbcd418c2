#pragma once

#include "engine/SignalPipe.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C or a closed terminal) close the window as its
// close box does, so that teardown runs and the settings are stored, instead of ending the
// process on the spot. Any message box open at that moment is closed first, as its OK button
// would; a box that the program opens after that is closed too, until the window has gone.
// The closing runs in the event loop like any other event (SignalPipe). One object at a time;
// window thread only.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers. Should they not be installed, the signals keep their earlier
    // effect: the program works as it did, only less gracefully.
    TerminationSignals();
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // The window that a signal closes; null for none (a signal then only waits for one).
    void closeOnSignal(QWidget *window);
    // True once the handlers are installed.
    bool isInstalled() const { return m_pipe.isInstalled(); }

private:
    // A signal came: the window is to close.
    void onSignalled();
    // Closes the message boxes in front of the window, then the window.
    void closeWindow();

    SignalPipe m_pipe;          // catches the signals
    QPointer<QWidget> m_window; // closed on a signal; null when there is none
    bool m_signalled = false;   // a signal has come; the window is to close
    QTimer m_closeAgain;        // closes boxes that opened after the first closing, until the end
};
