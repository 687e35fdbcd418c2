#pragma once

#include "bridge/BridgeFigures.h"
#include "engine/RelayEngine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <vector>

// What the relay is doing, read from its engine's figures, in the forms that the status
// endpoint serves. Engine thread.
namespace RelayStatus {

// The status as JSON: server, source, journal, one entry per scoreboard slot in use, and one per
// bridge to Redis.
QJsonObject json(const RelayEngine &engine, const std::vector<BridgeFigures> &bridges = {});
// The status as metrics in Prometheus's text format, version 0.0.4.
QByteArray metrics(const RelayEngine &engine, const std::vector<BridgeFigures> &bridges = {});
// Slot i has been asked to link, now or before.
bool isSlotInUse(const RelayEngine &engine, int i);

} // namespace RelayStatus
