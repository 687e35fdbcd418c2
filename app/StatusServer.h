#pragma once

#include "bridge/BridgeFigures.h"
#include "engine/RelayEngine.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <vector>

// The relay's status over HTTP, read-only, on the engine's own thread, so that a request reads
// the engine's figures with no lock: GET / (a page for people), /status.json, /metrics
// (Prometheus) and /healthz (200 while the server listens, 503 otherwise). Any other route is
// 404, any other method 405. It keeps at most kMaxConnections open and closes one that stays
// idle for kIdleSeconds, so that clients that hold connections cannot pile them up.
class StatusServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 16;
    static constexpr int kIdleSeconds = 30;

    // engine: the relay to report on; it outlives the server.
    explicit StatusServer(const RelayEngine &engine, QObject *parent = nullptr);

    // "address:port" as StatusListen gives it (an IPv4 address, a port from 1 to 65535). False
    // for anything else.
    static bool parseAddress(const QString &text, QHostAddress &address, quint16 &port);
    // Listens on address:port. False, with a one-line error, when it cannot.
    bool start(const QHostAddress &address, quint16 port, QString &error);
    // Where the figures of the bridges to Redis come from; none without it.
    void setBridges(std::function<std::vector<BridgeFigures>()> bridges)
    {
        m_bridges = std::move(bridges);
    }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    // Answers request on socket as its route wants.
    void respond(const QHttpServerRequest &request, QTcpSocket *socket);

    const RelayEngine &m_engine;                           // what is reported
    std::function<std::vector<BridgeFigures>()> m_bridges; // the bridges' figures, if any
};
