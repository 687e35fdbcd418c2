/*
 * Serves HTTP status requests on one socket, one request at a time, as a state machine driven by
 * the socket's signals and a single timer. Received bytes gather in m_input until the reader finds
 * a complete request or refuses it; send() then writes the answer and onWritten() decides what
 * follows. A kept connection goes back to idle and reads on, while a closing one shuts its sending
 * side and lingers. Every end goes through drop(), which emits finished once.
 */
#include "status/StatusConnection.h"

#include "status/StatusRoutes.h"

#include "net/SocketOps.h"

#include <QTcpSocket>

StatusConnection::StatusConnection(QTcpSocket *socket, DescriptorReserve::OutsiderShare share,
                                   std::function<std::shared_ptr<const StatusSnapshot>()> snapshot,
                                   const RelayTimes &times, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_share(std::move(share))
    , m_snapshot(std::move(snapshot))
    , m_requestDeadline(times.statusRequestDeadline)
    , m_idleTimeout(times.statusIdleTimeout)
    , m_closingGrace(times.statusClosingGrace)
{
    m_socket->setParent(this);
    // The socket reads ahead no further than a request may go: the rest waits in the system's
    // buffers, whose filling stops the client.
    m_socket->setReadBufferSize(kMaxInputBytes);
    // One timer serves all phases: each start replaces the limit that was running.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &StatusConnection::onTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &StatusConnection::readRequest);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &StatusConnection::onWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &StatusConnection::drop);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &StatusConnection::drop);
    m_timer.start(m_idleTimeout);
    // Bytes that arrived before the signals were connected raise no new readyRead, so they are
    // read here.
    readRequest();
}

// Pairs compare by rank first and then by time, so within a rank the connection longest in its
// phase sorts lowest.
std::pair<int, std::chrono::steady_clock::time_point> StatusConnection::yieldOrder() const
{
    if (m_phase == Phase::Idle && m_answered && m_input.isEmpty() &&
        m_socket->bytesAvailable() == 0) {
        return {0, m_since};
    }
    if (m_phase == Phase::Answering || m_phase == Phase::Closing || m_phase == Phase::Lingering) {
        return {1, m_since};
    }
    return {2, m_since};
}

void StatusConnection::drop()
{
    if (m_finished) {
        return;
    }
    // Set before abort(), whose disconnected signal may call drop() again.
    m_finished = true;
    m_timer.stop();
    m_socket->abort();
    emit finished(this);
}

void StatusConnection::readRequest()
{
    if (m_finished || m_phase == Phase::Answering || m_phase == Phase::Closing) {
        return;
    }
    // Input is discarded while lingering, since closing a socket with unread bytes can reset the
    // connection and lose the client the end of its answer.
    if (m_phase == Phase::Lingering) {
        m_socket->skip(m_socket->bytesAvailable());
        return;
    }
    const qint64 room = kMaxInputBytes - m_input.size();
    if (room > 0 && m_socket->bytesAvailable() > 0) {
        m_input += m_socket->read(room);
    }
    if (m_input.isEmpty()) {
        return;
    }
    if (m_phase == Phase::Idle) {
        // The deadline runs from the request's first byte, and is not moved by later ones.
        m_phase = Phase::Reading;
        m_since = std::chrono::steady_clock::now();
        m_timer.start(m_requestDeadline);
    }
    switch (m_reader.read(m_input)) {
    case HttpRequestReader::Outcome::NeedMore:
        return;
    case HttpRequestReader::Outcome::Refused:
        send(HttpAnswer::text(m_reader.refusal(),
                              HttpAnswer::reason(m_reader.refusal()).toLower() + '\n'),
             true, false);
        return;
    case HttpRequestReader::Outcome::Complete: {
        const HttpRequest request = m_reader.request();
        // Bytes beyond this request belong to the next one and stay in m_input until the answer is
        // written.
        m_input.remove(0, m_reader.consumed());
        m_reader.reset();
        send(statusAnswer(request, *m_snapshot()), request.method != "HEAD", request.keepAlive);
        return;
    }
    }
}

void StatusConnection::send(const HttpAnswer &answer, bool withBody, bool keepAlive)
{
    m_phase = keepAlive ? Phase::Answering : Phase::Closing;
    m_since = std::chrono::steady_clock::now();
    // With keep-alive the request's deadline runs on, so it covers the writing of the answer too.
    if (!keepAlive) {
        m_timer.start(m_closingGrace);
    }
    m_socket->write(answer.bytes(withBody, !keepAlive));
}

void StatusConnection::onWritten()
{
    // The signal comes for each chunk: if 3000 of 5000 bytes are written, 2000 remain and the
    // phase stays as it is.
    if (m_finished || m_socket->bytesToWrite() > 0) {
        return;
    }
    if (m_phase == Phase::Closing) {
        // The grace that runs since the answer began bounds the lingering too.
        if (SocketOps::shutdownSending(static_cast<int>(m_socket->socketDescriptor())) != 0) {
            drop();
            return;
        }
        m_phase = Phase::Lingering;
        readRequest();
        return;
    }
    if (m_phase != Phase::Answering) {
        return;
    }
    m_phase = Phase::Idle;
    m_answered = true;
    m_since = std::chrono::steady_clock::now();
    m_timer.start(m_idleTimeout);
    // A request sent behind the one answered is read now.
    readRequest();
}

void StatusConnection::onTimeout()
{
    if (m_phase == Phase::Reading) {
        // The timer has fired, and send() starts it again with the closing grace.
        send(HttpAnswer::text(408, QByteArrayLiteral("request timeout\n")), true, false);
        return;
    }
    // Idle for too long, an answer not taken by the deadline, or a close that does not end.
    drop();
}
