#pragma once

#include "bridge/BridgeFigures.h"
#include "engine/RelayEngine.h"
#include "recorder/RecordingFigures.h"
#include "status/PairFigures.h"
#include "status/TrafficHistory.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <vector>

// What the relay is doing, read from its engine's figures, in the forms that the status
// endpoint serves. Engine thread.
namespace RelayStatus {

// The status as JSON: server, source, journal, one entry per scoreboard slot in use, one per
// bridge to Redis, the recording (null without one) and the relay's part in a venue pair (null
// without one); with history, the bytes per second of
// the last minutes.
QJsonObject json(const RelayEngine &engine, const std::vector<BridgeFigures> &bridges = {},
                 const TrafficHistory *history = nullptr,
                 const RecordingFigures *recording = nullptr, const PairFigures *pair = nullptr);
// The status as metrics in Prometheus's text format, version 0.0.4, by the conventions of its
// own exporters: counters only grow for the process's life, the current run's figures are
// gauges beside them. The process_* metrics are ProcessMetrics's.
QByteArray metrics(const RelayEngine &engine, const std::vector<BridgeFigures> &bridges = {},
                   const RecordingFigures *recording = nullptr, const PairFigures *pair = nullptr);
// The bridge that is the relay's source, or null when its source connects to its port.
const BridgeFigures *sourceBridge(const std::vector<BridgeFigures> &bridges);
// Slot i is asked to link now: it is linked, or being linked, or its link failed. A slot
// unlinked, or one of a stopped server, is no scoreboard of the venue's for now.
bool isSlotInUse(const RelayEngine &engine, int i);

} // namespace RelayStatus
