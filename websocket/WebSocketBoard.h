#pragma once

#include "boards/BoardLink.h"
#include "journal/JournalCursor.h"
#include "net/ReadBudget.h"
#include "net/StallClock.h"

#include <QString>

#include <cstdint>

class QWebSocket;

// A board that connected in over WebSocket and asked for /stream: each journal chunk goes to it
// as one binary message, as fast as its connection takes them, with at most kMaxQueuedBytes
// waiting in the socket; what it sends is dropped, and one that sends more than
// kTalkBytesPerSecond, a frame or message larger than kMaxIncomingBytes, or breaks the protocol
// is cut (EPROTO, with why). It does not drain. Engine thread only.
class WebSocketBoard : public BoardLink
{
    Q_OBJECT

public:
    static constexpr std::int64_t kMaxQueuedBytes = 256 * 1024;
    static constexpr std::int64_t kTalkBytesPerSecond = 64 * 1024;
    static constexpr quint64 kMaxIncomingBytes = 64 * 1024;

    // socket: the handshake is done; the board takes it as its child.
    WebSocketBoard(QWebSocket *socket, QObject *parent = nullptr);

    Abilities abilities() const override { return {false}; }
    void open(Clock::time_point now, Clock::time_point deadline) override;
    void begin(JournalCursor cursor, Clock::time_point now) override;
    int send(Clock::time_point now) override;
    bool hasUnsent() const override { return !m_cursor.caughtUp(); }
    bool waitsForRoom() const override { return m_waitsForRoom; }
    std::int64_t position() const override { return m_cursor.position(); }
    std::optional<Clock::time_point> oldestUnsentArrival() const override
    {
        return m_cursor.oldestWaitingArrival();
    }
    void leaveFinishedRuns() override { m_cursor.leaveFinishedRuns(); }
    bool stalled(Clock::time_point now, Clock::duration timeout) override;
    bool isBusy() const override;
    int check(Clock::time_point now) override;
    void close() override;
    std::int64_t chunksSent() const override { return m_cursor.chunksTaken(); }
    std::int64_t bytesSent() const override { return m_cursor.bytesTaken(); }
    std::int64_t bytesTaken() const override { return m_offered; }
    std::int64_t bytesReceived() const override { return m_received; }

private:
    // It sent count bytes in a message or a frame of one.
    void onIncoming(qint64 count);
    void onDisconnected();

    QWebSocket *m_socket; // a child; null once closed
    JournalCursor m_cursor;
    bool m_waitsForRoom = false;
    std::int64_t m_offered = 0;  // the payload of every message handed to the socket
    std::int64_t m_written = 0;  // what the socket wrote of it, frames and all
    std::int64_t m_received = 0; // what the client sent, dropped
    StallClock m_stall;
    ReadBudget m_talkBudget{kTalkBytesPerSecond, kTalkBytesPerSecond};
};
