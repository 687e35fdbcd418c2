/*
 * Takes each TCP connection through a fixed path: Server screens it and makes a plain or TLS
 * socket, onAccepted puts it under a deadline, and examine peeks at its request head until it is
 * whole. From there answer replies and closes, or the untouched bytes go to m_handshakes, whose
 * finished upgrades onHandshaken offers to the clients. m_pending and the timer named "deadline"
 * belong together: a socket is counted exactly while it has that timer, and forget ends both.
 * Nothing here blocks; each step is driven by a Qt signal.
 */
#include "websocket/WebSocketDoor.h"

#include "engine/AllowedListener.h"
#include "net/SocketAddress.h"
#include "net/SocketOps.h"
#include "net/UniqueFd.h"
#include "status/HttpRequestReader.h"
#include "websocket/WebSocketBoard.h"

#include <QFile>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>

namespace {

// The page at /: what a browser's board starts from. It shows the feed's state and the last
// bytes as text and as hex.
const QByteArray kPage = QByteArrayLiteral(R"html(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>Tresqual feed</title>
<style>body{font-family:sans-serif;margin:1em}pre{background:#eee;padding:.5em;white-space:pre-wrap;word-break:break-all}</style>
</head>
<body>
<h1>Tresqual feed</h1>
<p>State: <b id="state">connecting</b>; <span id="count">0</span> bytes in <span id="messages">0</span> messages.</p>
<h2>Last bytes as text</h2><pre id="text"></pre>
<h2>Last bytes as hex</h2><pre id="hex"></pre>
<script>
"use strict";
const keep = 256;
let last = new Uint8Array(0), count = 0, messages = 0;
const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/stream");
socket.binaryType = "arraybuffer";
const state = text => document.getElementById("state").textContent = text;
socket.onopen = () => state("live");
socket.onclose = e => state("closed (" + e.code + ")");
socket.onerror = () => state("error");
socket.onmessage = e => {
  const bytes = new Uint8Array(e.data);
  count += bytes.length; messages += 1;
  const joined = new Uint8Array(last.length + bytes.length);
  joined.set(last); joined.set(bytes, last.length);
  last = joined.slice(Math.max(0, joined.length - keep));
  document.getElementById("count").textContent = count;
  document.getElementById("messages").textContent = messages;
  document.getElementById("text").textContent =
    Array.from(last, b => b >= 32 && b < 127 ? String.fromCharCode(b) : ".").join("");
  document.getElementById("hex").textContent =
    Array.from(last, b => b.toString(16).padStart(2, "0")).join(" ");
};
</script>
</body>
</html>
)html");

// Holds a connection's descriptor share for as long as the connection's socket lives.
class ShareHolder : public QObject
{
public:
    // The socket as parent is what ties the two lifetimes: whoever deletes the socket, this door
    // or Qt WebSockets after the handover, deletes the holder and its share with it.
    ShareHolder(DescriptorReserve::OutsiderShare share, QObject *socket)
        : QObject(socket)
        , m_share(std::move(share))
    {}

private:
    DescriptorReserve::OutsiderShare m_share;
};

// "a.b.c.d:port" or "[2001:db8::1]:port", an IPv4 peer seen over IPv6 as the IPv4 address.
QString peerText(const QHostAddress &address, quint16 port)
{
    // mapped also comes back true for a plain IPv4 address, which is then rebuilt unchanged. Only
    // a real IPv6 address keeps its brackets, which separate its own colons from the one before
    // the port.
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    const QHostAddress shown = mapped ? QHostAddress(ipv4) : address;
    return shown.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]:%2").arg(shown.toString()).arg(port)
               : QStringLiteral("%1:%2").arg(shown.toString()).arg(port);
}

} // namespace

// Accepts each connection itself, so that one that may not come in never gets a socket.
class WebSocketDoor::Server : public QTcpServer
{
public:
    explicit Server(WebSocketDoor &door)
        : m_door(door)
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        UniqueFd connection(static_cast<int>(descriptor));
        SocketAddress peer;
        // Without a peer address there is nothing to check against the allowed list, so the
        // refusal is noted with an empty peer.
        if (SocketOps::peerAddress(connection.get(), peer) != 0) {
            m_door.m_clients.noteRefused(QString(), QStringLiteral("gone"));
            return;
        }
        const QString peerShown = QString::fromStdString(peer.text());
        if (!m_door.m_clients.allows(peer.ipv6())) {
            m_door.m_clients.noteRefused(peerShown, QStringLiteral("not allowed"));
            return;
        }
        // With 64 sockets still in their request, the next one is refused even if the clients have
        // room. hasRoom is only a first check here: several pending sockets can pass it for the
        // same last place, so onHandshaken asks again.
        if (m_door.m_pending >= kMaxPending || !m_door.m_clients.hasRoom()) {
            m_door.m_clients.noteRefused(peerShown, QStringLiteral("full"));
            return;
        }
        DescriptorReserve::OutsiderShare share = DescriptorReserve::OutsiderShare::take();
        if (!share) {
            m_door.m_clients.noteRefused(peerShown, QStringLiteral("no descriptor to spare"));
            return;
        }
        QTcpSocket *socket = nullptr;
        // The certificate is looked at for each connection, so useTls affects only those accepted
        // after it; call it before listen if no connection may be in clear.
        if (!m_door.m_certificate.isNull()) {
            auto *secure = new QSslSocket(&m_door);
            secure->setLocalCertificate(m_door.m_certificate);
            secure->setPrivateKey(m_door.m_key);
            socket = secure;
        } else {
            socket = new QTcpSocket(&m_door);
        }
        if (!socket->setSocketDescriptor(connection.release())) {
            delete socket; // closes the descriptor
            return;
        }
        if (auto *secure = qobject_cast<QSslSocket *>(socket)) {
            // Returns at once and the TLS handshake goes on in the event loop. readyRead then
            // brings decrypted bytes only, and the deadline started in onAccepted runs during the
            // TLS handshake too.
            secure->startServerEncryption();
        }
        m_door.onAccepted(socket, std::move(share));
    }

private:
    WebSocketDoor &m_door;
};

// m_handshakes never listens; it gets its sockets from examine. It can be NonSecureMode with a
// certificate as well, because Server has already put TLS on the socket by then.
WebSocketDoor::WebSocketDoor(BoardDoor &clients, const RelayTimes &times, QObject *parent)
    : QObject(parent)
    , m_clients(clients)
    , m_times(times)
    , m_server(std::make_unique<Server>(*this))
    , m_handshakes(QStringLiteral("tresqual"), QWebSocketServer::NonSecureMode)
{
    // Every request reaches the handshake whole: it has the whole deadline again at most.
    m_handshakes.setHandshakeTimeout(times.statusRequestDeadline);
    connect(&m_handshakes, &QWebSocketServer::newConnection, this, &WebSocketDoor::onHandshaken);
}

WebSocketDoor::~WebSocketDoor()
{
    // Accepting stops before the place is cleared. Sockets still in their request are children of
    // the door and are deleted with it.
    m_server->close();
    m_clients.setPlace(QString());
}

// Everything is read into locals and the members are set only at the end, so a failure leaves the
// earlier certificate and key in force.
bool WebSocketDoor::useTls(const QString &certificateFile, const QString &keyFile, QString &error)
{
    QFile certificate(certificateFile);
    QFile key(keyFile);
    if (!certificate.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1").arg(certificateFile);
        return false;
    }
    if (!key.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1").arg(keyFile);
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificate.readAll());
    const QByteArray keyText = key.readAll();
    // QSslKey has to be told the algorithm, so the same text is tried as RSA and then as EC. A key
    // of another kind ends in the "no PEM key" error.
    QSslKey read(keyText, QSsl::Rsa);
    if (read.isNull()) {
        read = QSslKey(keyText, QSsl::Ec);
    }
    if (chain.isEmpty() || read.isNull()) {
        error = chain.isEmpty() ? QStringLiteral("%1 holds no PEM certificate").arg(certificateFile)
                                : QStringLiteral("%1 holds no PEM key").arg(keyFile);
        return false;
    }
    m_certificate = chain.first();
    m_key = read;
    return true;
}

bool WebSocketDoor::listen(const QString &place, QString &error)
{
    SocketAddress where;
    if (!AllowedListener::parsePlace(place, where)) {
        error = QStringLiteral("%1 is no address and port").arg(place);
        return false;
    }
    // Every address of both families is Qt's Any, not its IPv6 alone.
    const QHostAddress address = where.isUnspecified() && where.family() == AF_INET6
                                     ? QHostAddress(QHostAddress::Any)
                                     : QHostAddress(QString::fromStdString(where.addressText()));
    if (!m_server->listen(address, static_cast<quint16>(where.port()))) {
        error = QStringLiteral("cannot listen on %1: %2").arg(place, m_server->errorString());
        return false;
    }
    // Set only once listening has succeeded, so a failed listen leaves the clients' place as it
    // was.
    m_clients.setPlace(place);
    return true;
}

int WebSocketDoor::port() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

void WebSocketDoor::onAccepted(QTcpSocket *socket, DescriptorReserve::OutsiderShare share)
{
    new ShareHolder(std::move(share), socket);
    // Paired with the timer made next: forget takes one off only when it finds that timer.
    ++m_pending;
    // Whole within the deadline, however slowly it comes: a slow sender is closed at it.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    // forget finds the timer by this name, so the two strings must stay the same.
    deadline->setObjectName(QStringLiteral("deadline"));
    connect(deadline, &QTimer::timeout, this, [this, socket] {
        // The peer is read before abort, which clears it. The seconds are a whole-number division,
        // so a count of 2500 is shown as 2.
        m_clients.noteRefused(peerText(socket->peerAddress(), socket->peerPort()),
                              QStringLiteral("its request was not whole within %1 s")
                                  .arg(m_times.statusRequestDeadline.count() / 1000));
        // Comes before abort, so that the disconnected signal abort raises no longer reaches the
        // handler below.
        forget(socket);
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(m_times.statusRequestDeadline);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { examine(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        forget(socket);
        socket->deleteLater();
    });
}

// May be called again for the same socket: without a timer nothing is subtracted. The caller must
// see to the socket's end afterwards, since the door's own disconnected handler is cut off here.
void WebSocketDoor::forget(QTcpSocket *socket)
{
    if (auto *deadline = socket->findChild<QTimer *>(QStringLiteral("deadline"))) {
        // Deleted at once rather than later, so a second call cannot find the timer and count down
        // twice.
        delete deadline;
        --m_pending;
    }
    socket->disconnect(this);
}

void WebSocketDoor::examine(QTcpSocket *socket)
{
    const qsizetype most = HttpRequestReader::kMaxHeadBytes;
    // peek leaves the bytes in the socket, because Qt WebSockets must read the same head again
    // after the handover. The one byte more than the limit tells a head that is too large from one
    // that has just reached the limit and may still be unfinished.
    const QByteArray head = socket->peek(most + 1);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > most) {
            answer(socket, "431 Request Header Fields Too Large", "text/plain", "too large\n",
                   QStringLiteral("its request head was larger than %1 KiB").arg(most / 1024));
        }
        return;
    }
    // For "GET /stream HTTP/1.1", CRLF, "Upgrade: websocket" and the blank line, end is 40 and two
    // lines result. The first keeps its carriage return, which trimmed removes.
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> request = lines.front().trimmed().split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) {
        answer(socket, "400 Bad Request", "text/plain", "bad request\n",
               QStringLiteral("it sent no HTTP request"));
        return;
    }
    QByteArray upgrade;
    QByteArray origin;
    // Names are compared in lower case. When a header is repeated, the last one counts.
    for (qsizetype k = 1; k < lines.size(); ++k) {
        const qsizetype colon = lines[k].indexOf(':');
        const QByteArray name = lines[k].left(colon).trimmed().toLower();
        if (name == "upgrade") {
            upgrade = lines[k].mid(colon + 1).trimmed().toLower();
        } else if (name == "origin") {
            origin = lines[k].mid(colon + 1).trimmed();
        }
    }
    // The query plays no part in the choice: "/stream?x=1" is treated as "/stream".
    const qsizetype query = request[1].indexOf('?');
    const QByteArray path = query < 0 ? request[1] : request[1].left(query);
    if (request[0] != "GET") {
        answer(socket, "405 Method Not Allowed", "text/plain", "GET only\n",
               QStringLiteral("it asked with %1").arg(QString::fromLatin1(request[0].left(16))));
    } else if (path == "/" && upgrade.isEmpty()) {
        answer(socket, "200 OK", "text/html; charset=utf-8", kPage, QString());
    } else if (path != "/stream" || upgrade != "websocket") {
        answer(socket, "404 Not Found", "text/plain", "ws://HOST/stream is the feed\n",
               QStringLiteral("it asked for %1")
                   .arg(QString::fromLatin1(request[1].left(64)).toHtmlEscaped()));
    } else if (!m_origins.isEmpty() && !m_origins.contains(QString::fromUtf8(origin))) {
        // A request without an Origin is looked up as an empty string, so a list with entries
        // refuses it unless one of them is empty.
        answer(socket, "403 Forbidden", "text/plain", "origin not allowed\n",
               QStringLiteral("its Origin %1 is not in WebSocketOrigins")
                   .arg(QString::fromUtf8(origin.left(128))));
    } else {
        // Must precede the handover: otherwise examine would run again on the handshake's bytes,
        // and the deadline could abort a socket that m_handshakes now owns.
        forget(socket);
        m_handshakes.handleConnection(socket);
    }
}

void WebSocketDoor::answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &type,
                           const QByteArray &body, const QString &why)
{
    if (!why.isEmpty()) {
        m_clients.noteRefused(peerText(socket->peerAddress(), socket->peerPort()), why);
    }
    // From here the socket no longer counts as pending; the closing grace limits it instead of the
    // request deadline.
    forget(socket);
    // Replaces the deletion that forget cut off. It is connected before disconnectFromHost, which
    // can raise disconnected at once when nothing is left to write.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Closed once the answer is written; a client that does not read it is closed at the
    // deadline.
    socket->disconnectFromHost();
    // The socket is the timer's context, so the call is dropped if the socket is already deleted.
    // Otherwise abort raises disconnected, which leads to the deletion above.
    QTimer::singleShot(m_times.statusClosingGrace, socket, [socket] { socket->abort(); });
}

void WebSocketDoor::onHandshaken()
{
    // Takes all finished upgrades that are waiting, until nextPendingConnection returns null.
    while (QWebSocket *socket = m_handshakes.nextPendingConnection()) {
        const QString peer = peerText(socket->peerAddress(), socket->peerPort());
        // The room may have gone since the accept. This peer has already been upgraded, so it is
        // told by a WebSocket close code instead of an HTTP status.
        if (!m_clients.hasRoom()) {
            m_clients.noteRefused(peer, QStringLiteral("full"));
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            socket->deleteLater();
            continue;
        }
        m_clients.admit(peer, [socket](const BoardServices &, QObject *parent) -> BoardLink * {
            return new WebSocketBoard(socket, parent);
        });
    }
}
