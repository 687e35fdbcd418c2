/*
 * Answers HTTP requests with the relay's state as it is at that moment. start() listens through a
 * BoundedTcpServer, which turns away connections over its limit and puts an idle timer on those it
 * hands out, then passes it to the HTTP server with bind(). A request arrives in handleRequest(),
 * where respond() picks the answer by method and path; the connection is then closed if the client
 * asked for that.
 */
#include "app/StatusServer.h"

#include "app/RelayStatus.h"
#include "app/StatusPage.h"
#include "net/UniqueFd.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

// A listener that takes no more connections than it may keep, and ends those left idle.
class BoundedTcpServer : public QTcpServer
{
public:
    BoundedTcpServer(int limit, int idleSeconds, QObject *parent)
        : QTcpServer(parent)
        , m_limit(limit)
        , m_idleSeconds(idleSeconds)
    {}

    // A connection counts as open from here until its socket object is destroyed, not merely
    // disconnected. The timer is the socket's child, so it goes with it.
    QTcpSocket *nextPendingConnection() override
    {
        QTcpSocket *socket = QTcpServer::nextPendingConnection();
        if (!socket) {
            return nullptr;
        }
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(std::chrono::seconds(m_idleSeconds));
        connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        // Only received bytes restart the timer: with 30 seconds set and bytes last arriving at
        // second 20, the socket is aborted at second 50.
        connect(socket, &QTcpSocket::readyRead, idle, qOverload<>(&QTimer::start));
        idle->start();
        return socket;
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        // With a limit of 16 and 16 open, the next handle never becomes a socket. It is owned
        // here, so it must be closed here.
        if (m_open >= m_limit) {
            UniqueFd refused(static_cast<int>(handle)); // closed at once
            return;
        }
        QTcpServer::incomingConnection(handle);
    }

private:
    int m_limit;       // connections kept open at most
    int m_idleSeconds; // a connection idle this long is closed
    int m_open = 0;    // connections handed to the HTTP server and not yet gone
};

} // namespace

StatusServer::StatusServer(const RelayEngine &engine, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_engine(engine)
{}

bool StatusServer::parseAddress(const QString &text, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0) {
        return false;
    }
    bool ok = false;
    const int number = text.mid(colon + 1).toInt(&ok, 10);
    address = QHostAddress(text.left(colon));
    if (!ok || number < 1 || number > 65535 ||
        address.protocol() != QAbstractSocket::IPv4Protocol) {
        return false;
    }
    port = static_cast<quint16>(number);
    return true;
}

bool StatusServer::start(const QHostAddress &address, quint16 port, QString &error)
{
    auto *listener = new BoundedTcpServer(kMaxConnections, kIdleSeconds, this);
    if (!listener->listen(address, port)) {
        // Copied before the listener that holds it is deleted.
        error = listener->errorString();
        delete listener;
        return false;
    }
    bind(listener);
    return true;
}

// Returns true even for unknown paths, since respond() answers those with 404 itself.
bool StatusServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    respond(request, socket);
    // A client that asks to close once answered (scripts, HTTP/1.0 tools) is not held open
    // until its idle time is up.
    for (const auto &[name, value] : request.headers()) {
        if (name.compare("connection", Qt::CaseInsensitive) == 0 &&
            value.trimmed().compare("close", Qt::CaseInsensitive) == 0) {
            // Unlike abort(), this sends what is still buffered before closing, so the answer
            // written by respond() is not cut off.
            socket->disconnectFromHost();
        }
    }
    return true;
}

void StatusServer::respond(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    const QString path = request.url().path();
    // Checked before the path, so a POST to an unknown path gets 405, not 404.
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write(QByteArrayLiteral("only GET\n"), QByteArrayLiteral("text/plain"),
                        StatusCode::MethodNotAllowed);
    } else if (path == u"/") {
        responder.write(statusPageHtml(), QByteArrayLiteral("text/html; charset=utf-8"));
    } else if (path == u"/status.json") {
        responder.write(QJsonDocument(
            RelayStatus::json(m_engine, m_bridges ? m_bridges() : std::vector<BridgeFigures>{})));
    } else if (path == u"/metrics") {
        responder.write(
            RelayStatus::metrics(m_engine, m_bridges ? m_bridges() : std::vector<BridgeFigures>{}),
            QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"));
    } else if (path == u"/healthz") {
        const bool listening = m_engine.isRunning();
        responder.write(listening ? QByteArrayLiteral("ok\n")
                                  : QByteArrayLiteral("not listening\n"),
                        QByteArrayLiteral("text/plain"),
                        listening ? StatusCode::Ok : StatusCode::ServiceUnavailable);
    } else {
        responder.write(QByteArrayLiteral("no such page\n"), QByteArrayLiteral("text/plain"),
                        StatusCode::NotFound);
    }
}

void StatusServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(StatusCode::NotFound);
}
