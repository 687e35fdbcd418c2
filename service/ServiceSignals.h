#pragma once

#include "engine/SignalPipe.h"

#include <QObject>

// The service's signals: SIGTERM and SIGINT ask it to stop, SIGHUP to read its settings
// again; each is told in the event loop. One object at a time; main thread only.
class ServiceSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; without a pipe, nothing is installed (isInstalled()).
    ServiceSignals();

    bool isInstalled() const { return m_pipe.isInstalled(); }

signals:
    void terminationRequested(); // SIGTERM or SIGINT
    void reloadRequested();      // SIGHUP

private:
    SignalPipe m_pipe; // catches the signals
};
