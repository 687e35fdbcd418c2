/*
 * Feeds a journal to one WebSocket client and watches what comes back. begin() supplies the
 * cursor, send() moves chunks from it into the socket's queue, and the socket's bytesWritten
 * signal counts what has left and emits progressed(). Incoming frames are counted and charged to a
 * budget, and their content is ignored. A breach of that budget or a disconnection is reported
 * through broke(), which by itself leaves the socket in place; close() lets go of it.
 */
#include "websocket/WebSocketBoard.h"

#include <QWebSocket>

#include <cerrno>

WebSocketBoard::WebSocketBoard(QWebSocket *socket, QObject *parent)
    : BoardLink(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    // What is larger is refused by the library, which closes with 1009.
    m_socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    m_socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    connect(m_socket, &QWebSocket::bytesWritten, this, [this](qint64 count) {
        m_written += count;
        emit progressed();
    });
    // Frames are counted, not whole messages, so a message sent in many fragments is charged while
    // it is still arriving.
    connect(m_socket, &QWebSocket::binaryFrameReceived, this,
            [this](const QByteArray &frame, bool) { onIncoming(frame.size()); });
    connect(m_socket, &QWebSocket::textFrameReceived, this,
            [this](const QString &frame, bool) { onIncoming(frame.size()); });
    // The added 1 gives an empty pong a cost too, so a stream of them still uses up the budget.
    connect(m_socket, &QWebSocket::pong, this,
            [this](quint64, const QByteArray &payload) { onIncoming(payload.size() + 1); });
    connect(m_socket, &QWebSocket::disconnected, this, &WebSocketBoard::onDisconnected);
}

void WebSocketBoard::open(Clock::time_point, Clock::time_point)
{
    emit opened();
}

void WebSocketBoard::begin(JournalCursor cursor, Clock::time_point now)
{
    m_cursor = std::move(cursor);
    m_stall.noteChecked(now, false, 0);
}

int WebSocketBoard::send(Clock::time_point now)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        return EPIPE;
    }
    m_waitsForRoom = false;
    for (;;) {
        // Tested before a chunk is added, so the last chunk may carry the queue past the limit: at
        // 262143 queued bytes one more goes in whole, at 262144 none does.
        if (m_socket->bytesToWrite() >= kMaxQueuedBytes) {
            // Both ways out of the loop return 0; this flag tells a full queue from a journal with
            // nothing left to send.
            m_waitsForRoom = true;
            return 0;
        }
        iovec slice{};
        if (m_cursor.gather(&slice, 1) == 0) {
            return 0;
        }
        m_stall.noteOffered(now);
        // One chunk, one message: a browser's board gets the source's bytes as they came.
        m_socket->sendBinaryMessage(QByteArray(static_cast<const char *>(slice.iov_base),
                                               static_cast<qsizetype>(slice.iov_len)));
        // QByteArray has copied the slice, so the cursor may move on while the message still waits
        // in the socket.
        m_cursor.advance(slice.iov_len);
        m_offered += static_cast<std::int64_t>(slice.iov_len);
    }
}

bool WebSocketBoard::stalled(Clock::time_point now, Clock::duration timeout)
{
    // Progress is measured by m_written, since m_offered grows even when the client takes nothing.
    m_stall.noteChecked(now, isBusy(), m_written);
    return m_stall.stalled(now, timeout);
}

bool WebSocketBoard::isBusy() const
{
    // The cursor is caught up as soon as the last chunk is queued, so the socket's own queue
    // counts as work too.
    return hasUnsent() || (m_socket && m_socket->bytesToWrite() > 0);
}

int WebSocketBoard::check(Clock::time_point)
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState ? 0 : EPIPE;
}

void WebSocketBoard::close()
{
    if (!m_socket) {
        return;
    }
    // Comes before abort(), whose disconnected signal would otherwise run onDisconnected() and
    // report a deliberate close as a break.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater(); // it may be what reported the end that closes it
    // From here on send() and check() return EPIPE, and a second close() does nothing.
    m_socket = nullptr;
    m_cursor = JournalCursor();
}

void WebSocketBoard::onIncoming(qint64 count)
{
    m_received += count;
    emit counted();
    const auto now = Clock::now();
    // A frame may use up exactly what is left: with 100 bytes available, 100 pass and 101 break
    // the link. The refused frame is already in m_received.
    if (m_talkBudget.available(now) < count) {
        emit broke(
            EPROTO,
            QStringLiteral("it sent more than %1 KiB a second").arg(kTalkBytesPerSecond / 1024));
        return;
    }
    m_talkBudget.spend(count);
}

void WebSocketBoard::onDisconnected()
{
    const QWebSocketProtocol::CloseCode code = m_socket->closeCode();
    switch (code) {
    case QWebSocketProtocol::CloseCodeNormal:
    case QWebSocketProtocol::CloseCodeGoingAway:
        emit broke(EPIPE, QString());
        return;
    case QWebSocketProtocol::CloseCodeTooMuchData:
        emit broke(EPROTO, QStringLiteral("it sent a frame or message larger than %1 KiB")
                               .arg(kMaxIncomingBytes / 1024));
        return;
    case QWebSocketProtocol::CloseCodeProtocolError:
    case QWebSocketProtocol::CloseCodeWrongDatatype:
        emit broke(EPROTO, QStringLiteral("it broke the WebSocket protocol (close code %1)")
                               .arg(static_cast<int>(code)));
        return;
    // Other endings, such as a connection lost without a close frame, are reported like a normal
    // one: EPIPE and no explanation.
    default:
        emit broke(EPIPE, QString());
        return;
    }
}
