#pragma once

#include "engine/SerialLineSettings.h"
#include "journal/JournalCursor.h"
#include "net/StallClock.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>

class QSerialPort;

// One serial scoreboard's line, through Qt Serial Port on the engine's loop: it opens the device
// without waiting, sends the journal from its own place in it at the line's own pace and then
// every chunk that arrives after, in order and exactly once, and reads and drops what the board
// sends. The port is handed no more than kMaxQueued bytes ahead of the line, so that a line held
// by flow control only falls behind in the journal. Whether it is replaying or live is its
// owner's to decide. Engine thread only.
class SerialScoreboard : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    // What the port may hold that the line has not taken yet: a few hundred milliseconds at
    // 115200 baud.
    static constexpr std::int64_t kMaxQueued = 4096;

    explicit SerialScoreboard(QObject *parent = nullptr);
    ~SerialScoreboard() override;

    // Opens device as line says and sends from cursor on. 0, or an errno for what failed with a
    // ready-to-show text in error. RS-485 direction control that the driver does not offer is
    // logged, and the line is used without it.
    int open(const QString &device, const SerialLineSettings &line, JournalCursor cursor,
             QString &error);
    // Hands the port what waits, up to kMaxQueued ahead of the line; now: for the stall clock.
    void send(Clock::time_point now);
    // Something of the journal is still to be handed to the port.
    bool hasUnsent() const { return !m_cursor.caughtUp(); }
    // Bytes wait for the line, in the port or in the journal.
    bool isBusy() const;
    // Bytes have waited for the line for timeout up to now, and it has taken none of them
    // (StallClock): a line held by flow control too long.
    bool stalled(Clock::time_point now, Clock::duration timeout);
    // Discards what the port still holds and closes it, without waiting for the line.
    void close();

    std::int64_t journalPosition() const { return m_cursor.position(); }
    void leaveFinishedRuns() { m_cursor.leaveFinishedRuns(); }
    std::int64_t chunksSent() const { return m_cursor.chunksTaken(); }
    std::int64_t bytesSent() const { return m_cursor.bytesTaken(); }
    // Every byte the line has taken since it was opened.
    std::int64_t bytesTaken() const { return m_bytesWritten; }
    // Every byte the board has sent, read and dropped.
    std::int64_t bytesReceived() const { return m_bytesReceived; }

signals:
    // The line took bytes.
    void progressed();
    // The device failed (an adapter pulled, a line that hung up); errno code and why. Emitted
    // from inside the port's own calls: connect it queued.
    void failed(int code, const QString &reason);

private:
    void onError();
    void onReadyRead();

    QSerialPort *m_port = nullptr;    // while open; a child
    QString m_device;                 // its path, for the reports
    JournalCursor m_cursor;           // what has been handed to the port
    StallClock m_stall;               // how long bytes have waited for the line
    std::int64_t m_bytesWritten = 0;  // taken by the line
    std::int64_t m_bytesReceived = 0; // sent by the board, dropped
    bool m_bFailed = false;           // failed() has been emitted for this opening
};
