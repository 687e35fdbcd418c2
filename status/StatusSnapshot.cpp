#include "status/StatusSnapshot.h"

#include "status/RelayStatus.h"

#include <QJsonDocument>

StatusSnapshot StatusSnapshot::of(const RelayEngine &engine,
                                  const std::vector<BridgeFigures> &bridges)
{
    return {QJsonDocument(RelayStatus::json(engine, bridges)).toJson(),
            RelayStatus::metrics(engine, bridges), engine.isRunning()};
}
