#pragma once

#include "net/UniqueFd.h"

#include <QObject>

#include <csignal>

class QSocketNotifier;

// The service's signals: SIGTERM and SIGINT ask it to stop, SIGHUP to read its settings
// again. The handler only writes the signal's number to a pipe (write() is safe in a signal
// handler); the main thread reads it through a socket notifier, so that what follows runs in
// the event loop. One object at a time; main thread only.
class ServiceSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; without a pipe, nothing is installed (isInstalled()).
    ServiceSignals();
    // Gives the three signals back their earlier handlers.
    ~ServiceSignals() override;
    ServiceSignals(const ServiceSignals &) = delete;
    ServiceSignals &operator=(const ServiceSignals &) = delete;

    bool isInstalled() const { return m_readEnd.isOpen(); }

signals:
    void terminationRequested(); // SIGTERM or SIGINT
    void reloadRequested();      // SIGHUP

private:
    static void onSignal(int signalNumber);
    // Reads what the handler wrote and tells it on.
    void onSignalled();

    UniqueFd m_readEnd;                    // read by the main thread
    UniqueFd m_writeEnd;                   // written by the handler
    QSocketNotifier *m_notifier = nullptr; // watches m_readEnd; a child of this object
    struct sigaction m_previous[3] = {};   // what SIGTERM, SIGINT and SIGHUP did before
};
