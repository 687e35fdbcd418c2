#pragma once

#include "bridge/BridgeFigures.h"
#include "engine/RelayEngine.h"

#include <QByteArray>

#include <vector>

// The relay's status at one moment, in the forms that the status endpoint serves: made on the
// engine's thread, then read, never changed, by the endpoint's thread.
struct StatusSnapshot
{
    QByteArray json;        // /status.json's body
    QByteArray metrics;     // /metrics's body
    bool listening = false; // the server listens for the scoring system: /healthz is 200

    // The status of engine and bridges now. Engine thread.
    static StatusSnapshot of(const RelayEngine &engine, const std::vector<BridgeFigures> &bridges);
};
