#pragma once

#include "engine/RelayEngine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// What the relay is doing, read from its engine's figures, in the forms that the status
// endpoint serves. Engine thread.
namespace RelayStatus {

// The status as JSON: server, source, journal and one entry per scoreboard slot in use.
QJsonObject json(const RelayEngine &engine);
// The status as metrics in Prometheus's text format, version 0.0.4.
QByteArray metrics(const RelayEngine &engine);
// Slot i has been asked to link, now or before.
bool isSlotInUse(const RelayEngine &engine, int i);

} // namespace RelayStatus
