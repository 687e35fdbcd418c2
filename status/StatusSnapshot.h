#pragma once

#include "bridge/BridgeFigures.h"
#include "engine/RelayEngine.h"
#include "recorder/RecordingFigures.h"
#include "status/PairFigures.h"
#include "status/TrafficHistory.h"

#include <QByteArray>

#include <vector>

// The relay's status at one moment, in the forms that the status endpoint serves: made on the
// engine's thread, then read, never changed, by the endpoint's thread.
struct StatusSnapshot
{
    QByteArray json;    // /status.json's body
    QByteArray metrics; // /metrics's body
    // /healthz: 200 while the relay can do its work (the server listens for the scoring
    // system, or reads its stream from a Redis that answers, or, a standby, follows the active
    // relay), 503 otherwise; health says which.
    bool healthy = false;
    QByteArray health;

    // The status of engine and bridges now, with the traffic of the last minutes. Engine thread.
    static StatusSnapshot of(const RelayEngine &engine, const std::vector<BridgeFigures> &bridges,
                             const TrafficHistory &history, const RecordingFigures *recording,
                             const PairFigures *pair = nullptr);
};
