#pragma once

#include "journal/JournalCursor.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// What a scoreboard slot asks of the board it links, whatever kind it is (BoardKinds): it opens
// towards its target without waiting, is handed a journal cursor once open, sends from there as
// fast as the board takes it, and tells what it can do and how far it has come. Whether the link
// is connecting, replaying, live or draining is its slot's to decide: a board keeps no such
// state. Each one serves one attempt; a try that follows a failure gets a new one. Engine thread
// only.
class BoardLink : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    // What a kind of board can do.
    struct Abilities
    {
        // At a Stop a live board is kept until it has what was received before; otherwise it
        // closes.
        bool drains = false;
    };

    explicit BoardLink(QObject *parent = nullptr);

    virtual Abilities abilities() const = 0;
    // The most bytes per second its line carries; 0 for a board without a line rate.
    virtual double lineBytesPerSecond() const { return 0; }

    // Starts towards the target; the attempt must end by deadline. Either opened() or failed()
    // tells how it went, from inside this call or later.
    virtual void open(Clock::time_point now, Clock::time_point deadline) = 0;
    // Once opened: sends from cursor on.
    virtual void begin(JournalCursor cursor, Clock::time_point now) = 0;
    // Sends what waits, as much as the board takes now. 0, or the errno of a send that can never
    // succeed on this board; after a 0, hasUnsent() tells whether it caught up.
    virtual int send(Clock::time_point now) = 0;
    // Something of the journal is still to be sent.
    virtual bool hasUnsent() const = 0;
    // The last send stopped because the board was full: progressed() tells when it has room, and
    // a send before that would be one call for nothing.
    virtual bool waitsForRoom() const { return false; }
    // Bytes wait that nothing will wake it for (a send the system was short of buffers for):
    // the slot tries again at its next look.
    virtual bool retriesSend() const { return false; }
    // How far it has come in the journal (JournalCursor::position()).
    virtual std::int64_t position() const = 0;
    // When the oldest byte still to be sent arrived in the journal; none when it has them all.
    virtual std::optional<Clock::time_point> oldestUnsentArrival() const = 0;
    // Lets go of the journal runs it has finished (JournalCursor::leaveFinishedRuns).
    virtual void leaveFinishedRuns() = 0;
    // From now on sends only the rest of the journal's current run (a board that drains).
    virtual void stayInRun() {}
    // Bytes have waited for the board for timeout up to now, and it has taken none of them
    // (StallClock). Call it now and then: each call notes what it has taken.
    virtual bool stalled(Clock::time_point now, Clock::duration timeout) = 0;
    // Why a board that stalled takes nothing, in the operator's words; empty when its kind
    // cannot tell more than that the wait timed out.
    virtual QString stallReason() const { return {}; }
    // Bytes wait for the board, or reading it waits: it is worth watching.
    virtual bool isBusy() const = 0;
    // Looks at what is due at now: an open that has taken too long (failed() tells it), reading
    // that may go on. 0, or the errno of an open board's end noticed here.
    virtual int check(Clock::time_point now) = 0;
    // Closes it; what was still to be sent is dropped.
    virtual void close() = 0;
    // Closes it so that what it has taken still arrives (a board that drains).
    virtual void closeInOrder() { close(); }

    // Its connection's descriptor, for a board reached through a socket of its own; -1 otherwise.
    virtual int descriptor() const { return -1; }
    // Whole journal chunks and their bytes sent since begin() (or since the journal was cleared
    // under it).
    virtual std::int64_t chunksSent() const = 0;
    virtual std::int64_t bytesSent() const = 0;
    // Every byte the board has taken since it opened; and what it sent back, read and dropped.
    virtual std::int64_t bytesTaken() const = 0;
    virtual std::int64_t bytesReceived() const { return 0; }
    // Datagrams the system took for it, and those it had no room for: a board that sends them.
    virtual std::int64_t datagramsSent() const { return 0; }
    virtual std::int64_t datagramsDropped() const { return 0; }

signals:
    // The board takes bytes from now on: begin() is to be called.
    void opened();
    // Opening failed (errno code, a ready-to-show text): the attempt is over.
    void failed(int code, const QString &text);
    // It has room again, or took bytes: what waits is to be sent.
    void progressed();
    // What it counts changed outside a send (it read what the board sent), or reading it waits.
    void counted();
    // Once open, the board can take nothing more (errno code); why: its own words, or empty.
    void broke(int code, const QString &why);
};
