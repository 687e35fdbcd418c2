#pragma once

#include "boards/BoardKind.h"
#include "boards/BoardLink.h"
#include "boards/SerialLineSettings.h"
#include "journal/JournalCursor.h"
#include "net/StallClock.h"

#include <QString>

#include <chrono>
#include <cstdint>

class QSerialPort;

// One serial scoreboard's line ("serial:/dev/ttyUSB0", driven as its SerialLineSettings say),
// through Qt Serial Port on the engine's loop: it opens the device without waiting, sends the
// journal from its own place in it at the line's own pace and then every chunk that arrives
// after, in order and exactly once, and reads and drops what the board sends. The port and the
// system's driver together are handed no more than half a second of the line ahead of it (at
// most kMaxQueued bytes), so that what it sends is as old as the byte on the wire and a line
// held by flow control only falls behind in the journal. By default a board that links gets the
// last kDefaultReplaySeconds of the stream; at a Stop it closes, since what it has not taken would
// reach it at its own pace, past any deadline worth keeping. Engine thread only.
class SerialScoreboard : public BoardLink
{
    Q_OBJECT

public:
    // The most that the port and the driver may hold that the line has not taken yet: a few
    // hundred milliseconds at 115200 baud.
    static constexpr std::int64_t kMaxQueued = 4096;
    // The least, whatever the line's rate: a frame or two of a slow line.
    static constexpr std::int64_t kMinQueued = 64;
    // The past a board that links is sent unless its row says otherwise: at 700 bytes a second
    // into a 9600 baud line (960 bytes a second), 5 s of the stream are sent and caught up with
    // in about 13 s, where the whole run of a match would take hours.
    static constexpr int kDefaultReplaySeconds = 5;
    // Longer device paths are refused rather than handed to the system.
    static constexpr int kMaxDeviceLength = 255;

    // The kind's row in the table of kinds: "serial:" and a device's absolute path; its options
    // key is Serial4TabloNN, and it has no port.
    static const BoardKind &kind();

    explicit SerialScoreboard(const BoardTarget &target, QObject *parent = nullptr);
    ~SerialScoreboard() override;

    Abilities abilities() const override { return {false}; }
    double lineBytesPerSecond() const override { return m_line.bytesPerSecond(); }
    // Opens the device as its options say. A failure's text is ready to show. RS-485 direction
    // control that the driver does not offer is logged, and the line is used without it.
    void open(Clock::time_point now, Clock::time_point deadline) override;
    void begin(JournalCursor cursor, Clock::time_point now) override;
    // Hands the port what waits, up to half a second of the line ahead of it (what the
    // port and the driver hold together, kMinQueued to kMaxQueued); now: for the stall clock.
    // The port's failures come as broke().
    int send(Clock::time_point now) override;
    bool hasUnsent() const override { return !m_cursor.caughtUp(); }
    // Bytes wait while the port holds none: the driver was full, and tells no one when it has
    // room again.
    bool retriesSend() const override;
    std::int64_t position() const override { return m_cursor.position(); }
    std::optional<Clock::time_point> oldestUnsentArrival() const override
    {
        return m_cursor.oldestWaitingArrival();
    }
    void leaveFinishedRuns() override { m_cursor.leaveFinishedRuns(); }
    // Bytes have waited for the line for timeout up to now, and it has taken none of them
    // (StallClock): a line held by flow control too long.
    bool stalled(Clock::time_point now, Clock::duration timeout) override;
    QString stallReason() const override;
    // Bytes wait for the line, in the port or in the journal.
    bool isBusy() const override;
    int check(Clock::time_point) override { return 0; }
    // Discards what the port still holds and closes it, without waiting for the line.
    void close() override;
    std::int64_t chunksSent() const override { return m_cursor.chunksTaken(); }
    std::int64_t bytesSent() const override { return m_cursor.bytesTaken(); }
    // Every byte the line has taken since it was opened.
    std::int64_t bytesTaken() const override { return m_bytesWritten; }
    // Every byte the board has sent, read and dropped.
    std::int64_t bytesReceived() const override { return m_bytesReceived; }

private:
    void onError();
    // What the port and the system's driver hold that the line has not taken yet.
    std::int64_t queued() const;
    void onReadyRead();

    const QString m_device;           // its path
    const QString m_options;          // how the line is driven, as written
    SerialLineSettings m_line;        // read from m_options when it opens
    QSerialPort *m_port = nullptr;    // while open; a child
    JournalCursor m_cursor;           // what has been handed to the port
    StallClock m_stall;               // how long bytes have waited for the line
    std::int64_t m_bytesWritten = 0;  // taken by the line
    std::int64_t m_bytesReceived = 0; // sent by the board, dropped
    bool m_bFailed = false;           // broke() is on its way for this opening
};
