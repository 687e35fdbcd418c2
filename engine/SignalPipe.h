#pragma once

#include "net/UniqueFd.h"

#include <QObject>

#include <csignal>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP, caught and handed to the event loop. The handler only writes the
// signal's number to a pipe (a self-pipe: write() is safe in a signal handler); the main
// thread reads it through a socket notifier and emits caught(), so that whatever follows runs
// in the event loop like any other event. A signal that comes before the event loop runs
// waits in the pipe until it does. One object at a time; main thread only.
class SignalPipe : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers. Should the pipe not be made, nothing is installed and the signals
    // keep their earlier effect.
    SignalPipe();
    // Gives the three signals back their earlier handlers.
    ~SignalPipe() override;
    SignalPipe(const SignalPipe &) = delete;
    SignalPipe &operator=(const SignalPipe &) = delete;

    // True once the handlers are installed.
    bool isInstalled() const { return m_readEnd.isOpen(); }

signals:
    // One signal came: SIGTERM, SIGINT or SIGHUP.
    void caught(int signalNumber);

private:
    static void onSignal(int signalNumber);
    // Reads what the handler wrote and tells it on.
    void onReadable();

    UniqueFd m_readEnd;                    // the pipe's end that the main thread reads
    UniqueFd m_writeEnd;                   // the pipe's end that the handler writes to
    QSocketNotifier *m_notifier = nullptr; // watches m_readEnd; a child of this object
    struct sigaction m_previous[3] = {};   // what SIGTERM, SIGINT and SIGHUP did before
};
