#include "status/StatusSnapshot.h"

#include "status/ProcessMetrics.h"
#include "status/RelayStatus.h"

#include <QJsonDocument>

StatusSnapshot StatusSnapshot::of(const RelayEngine &engine,
                                  const std::vector<BridgeFigures> &bridges,
                                  const TrafficHistory &history, const RecordingFigures *recording,
                                  const PairFigures *pair)
{
    StatusSnapshot snapshot;
    snapshot.json =
        QJsonDocument(RelayStatus::json(engine, bridges, &history, recording, pair)).toJson();
    snapshot.metrics =
        RelayStatus::metrics(engine, bridges, recording, pair) + ProcessMetrics::text();
    const BridgeFigures *stream = RelayStatus::sourceBridge(bridges);
    if (!engine.isRunning()) {
        snapshot.health =
            stream ? QByteArrayLiteral("not running\n") : QByteArrayLiteral("not listening\n");
    } else if (stream && !stream->connected) {
        // A relay that takes its source from a stream relays nothing while its Redis is away.
        snapshot.health = QByteArrayLiteral("the source's stream cannot be read: Redis does not "
                                            "answer\n");
    } else if (engine.sourceKind() == SourceIdentity::Kind::Follow && !engine.isSourceConnected()) {
        // A standby that does not follow would take over without the run.
        const QString &why = engine.sourceFigures().lastFailure;
        snapshot.health = QByteArrayLiteral("standby, not following: ") +
                          (why.isEmpty() ? QByteArrayLiteral("not linked yet") : why.toUtf8()) +
                          '\n';
    } else if (engine.sourceKind() == SourceIdentity::Kind::Follow) {
        snapshot.healthy = true;
        snapshot.health =
            QByteArrayLiteral("standby, following ") + engine.sourceFigures().peer.toUtf8() + '\n';
    } else if (engine.sourceFigures().state == SourceFigures::State::Lost) {
        // A relay whose source is a serial line relays nothing while the line is away.
        snapshot.health = engine.sourceFigures().lastFailure.toUtf8() + '\n';
    } else {
        snapshot.healthy = true;
        snapshot.health = QByteArrayLiteral("ok\n");
    }
    return snapshot;
}
