/*
 * Relays what the pipe catches as Qt signals; any number but SIGHUP requests termination.
 */
#include "service/ServiceSignals.h"

ServiceSignals::ServiceSignals()
{
    connect(&m_pipe, &SignalPipe::caught, this, [this](int signalNumber) {
        if (signalNumber == SIGHUP) {
            emit reloadRequested();
        } else {
            emit terminationRequested();
        }
    });
}
