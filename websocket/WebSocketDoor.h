#pragma once

#include "engine/BoardDoor.h"
#include "engine/RelayTimes.h"
#include "net/DescriptorReserve.h"

#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QWebSocketServer>

#include <memory>

class QTcpSocket;

// The WebSocket door of boards that connect in (WebSocketListen): browsers' boards and broadcast
// graphics. A connection from an address that BoardAllow lets in, while the door has room and
// a descriptor is to spare, must send its whole request head within the status port's bounds
// (kMaxHeadBytes, RelayTimes::statusRequestDeadline from its first byte or from its accept,
// whichever sends slowly); then GET / is answered with a small page that shows the feed, an
// upgrade to /stream from an Origin that WebSocketOrigins lets in (any while it is empty) is
// handed to Qt WebSockets for the handshake and its socket becomes a WebSocketBoard among the
// door's clients (BoardDoor), and anything else is answered with an error and closed. With a
// certificate and key it speaks TLS (wss://). Engine thread only.
class WebSocketDoor : public QObject
{
    Q_OBJECT

public:
    // Connections that may be in their request or handshake at once, beyond the clients.
    static constexpr int kMaxPending = 64;

    // clients and times outlive the door.
    WebSocketDoor(BoardDoor &clients, const RelayTimes &times, QObject *parent = nullptr);
    ~WebSocketDoor() override;

    // Reads the PEM certificate and key that make it speak TLS; false, with why in error.
    bool useTls(const QString &certificateFile, const QString &keyFile, QString &error);
    // Listens at place ("ADDR:PORT", as AllowedListener::parsePlace reads it); false, with why
    // in error.
    bool listen(const QString &place, QString &error);
    // The Origins that may ask for the stream; empty: any.
    void setOrigins(const QStringList &origins) { m_origins = origins; }
    int port() const;

private:
    class Server;
    struct Pending;

    // A connection the server accepted, its descriptor counted among the strangers'.
    void onAccepted(QTcpSocket *socket, DescriptorReserve::OutsiderShare share);
    // Looks at what pending's connection has sent of its request head.
    void examine(QTcpSocket *socket);
    // Answers socket with status and closes it once the answer is written; counts it as turned
    // away with why unless why is empty.
    void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &type,
                const QByteArray &body, const QString &why);
    void forget(QTcpSocket *socket);
    void onHandshaken();

    BoardDoor &m_clients;
    const RelayTimes &m_times;
    std::unique_ptr<Server> m_server;
    QWebSocketServer m_handshakes; // does the upgrade of a request that asks for /stream
    QStringList m_origins;
    QSslCertificate m_certificate; // with m_key: TLS; null: in clear
    QSslKey m_key;
    int m_pending = 0; // connections in their request or handshake
};
