#pragma once

#include "bridge/BridgeFigures.h"
#include "engine/RelayEngine.h"
#include "recorder/RecordingFigures.h"
#include "status/PairFigures.h"
#include "status/StatusListener.h"
#include "status/TrafficHistory.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// The relay's status over HTTP, read-only: GET or HEAD of / (a page for people), /status.json,
// /metrics (Prometheus) and /healthz (200 while the relay can do its work, 503 otherwise). The
// endpoint is a port that anyone on the network may reach, so it never runs on the engine's
// thread: its listener and connections live on a thread of its own, and answer from a snapshot
// of the figures that the engine's thread publishes every kPublishInterval (and at once when
// the server starts or stops). Nothing a client does there can delay a byte of the relay. When
// the relay cannot accept the scoring system for want of descriptors, the endpoint gives its
// own up first. Its thread is started with the server and lives as long as it, whether it
// listens or not: a thread started later, while descriptors are short, would end the process.
// Made, used and destroyed on the engine's thread.
class StatusServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxConnections = StatusListener::kMaxConnections;
    static constexpr std::chrono::milliseconds kPublishInterval{250};
    // The endpoint thread's nice value: busy answering, it takes a tenth of what the relay's
    // thread does of a processor that both want.
    static constexpr int kThreadNiceness = 10;

    // engine: the relay to report on; it outlives the server. Starts the endpoint's thread.
    explicit StatusServer(const RelayEngine &engine, QObject *parent = nullptr);
    // Stops the endpoint's thread once its connections are closed.
    ~StatusServer() override;

    // "address:port" as StatusListen gives it (an IPv4 address, a port from 1 to 65535). False
    // for anything else.
    static bool parseAddress(const QString &text, QHostAddress &address, quint16 &port);
    // Listens on address:port, having closed the listener and connections of before. False,
    // with a one-line error, when it cannot; it then listens nowhere.
    bool start(const QHostAddress &address, quint16 port, QString &error);
    // Closes the listener and its connections; the thread waits for the next start().
    void stop();
    bool isListening() const { return m_listener != nullptr; }
    // Where the figures of the bridges to Redis come from; none without it. Read on the
    // engine's thread with each snapshot.
    void setBridges(std::function<std::vector<BridgeFigures>()> bridges)
    {
        m_bridges = std::move(bridges);
    }
    // Where the recording's figures come from; none without it (or when it gives none). Read
    // on the engine's thread with each snapshot.
    void setRecording(std::function<std::optional<RecordingFigures>()> recording)
    {
        m_recording = std::move(recording);
    }

    // Where the relay's part in a venue pair comes from; none without it (or when it gives
    // none). Read on the engine's thread with each snapshot.
    void setPair(std::function<std::optional<PairFigures>()> pair) { m_pair = std::move(pair); }

private:
    // Hands the endpoint the figures of now.
    void publish();

    const RelayEngine &m_engine;                                  // what is reported
    std::function<std::vector<BridgeFigures>()> m_bridges;        // the bridges' figures, if any
    std::function<std::optional<RecordingFigures>()> m_recording; // the recording's, if any
    std::function<std::optional<PairFigures>()> m_pair;           // the pair's, if any
    TrafficHistory m_history;                                     // what the page draws
    QTimer m_publishTimer;                // publishes while the endpoint serves
    QThread m_thread;                     // the endpoint's thread
    StatusListener *m_listener = nullptr; // while it listens; lives on m_thread, deleted there
};
