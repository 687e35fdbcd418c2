#pragma once

#include "journal/JournalCursor.h"
#include "net/ReadBudget.h"
#include "net/StallClock.h"
#include "net/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <memory>

// One scoreboard's connection, its I/O alone, none of which blocks: it connects, sends the
// journal from its own place in it, as fast as the scoreboard takes it, and every chunk that
// arrives after, in order and exactly once; it reads and drops what the scoreboard sends, and
// closes. Each call reports what happened; whether the link is connecting, replaying, live or
// draining is for its owner to decide from that, so the link keeps no state of its own. A
// scoreboard that reads slowly only falls behind in the journal; it costs no copy and holds up
// nobody. Engine thread only.
class ScoreboardLink
{
public:
    using Clock = std::chrono::steady_clock;

    // What is read of what a scoreboard sends, at most, per second.
    static constexpr std::int64_t kTalkBytesPerSecond = 64 * 1024;

    // The connection's descriptor; -1 without one.
    int fd() const { return m_socket.get(); }

    // Takes over socket, whose connect is under way; it must end before deadline.
    void startConnecting(UniqueFd socket, Clock::time_point deadline);
    // Takes over socket, a connection made already (one that a listener accepted).
    void adopt(UniqueFd socket) { startConnecting(std::move(socket), Clock::time_point::max()); }
    // Once the socket has turned writable: 0 and the link sends from cursor on, or the errno of
    // the failed connect.
    int finishConnecting(JournalCursor cursor, Clock::time_point now);
    // Once the socket has turned writable: 0, or the errno of the failed connect.
    int connectResult() const;
    // Once connected: sends from cursor on; now starts the stall clock.
    void begin(JournalCursor cursor, Clock::time_point now);
    // A connect that is still under way at this time has taken too long.
    bool connectOverdue(Clock::time_point now) const { return now >= m_connectDeadline; }

    // Sends what waits, as much as the socket takes now. 0, or the errno of a send that can
    // never succeed on this connection; after a 0, hasUnsent() tells whether it caught up. now:
    // when, for the stall clock.
    int send(Clock::time_point now = Clock::now());
    // Something of the journal is still to be sent: false once the link has caught up.
    bool hasUnsent() const { return !m_cursor.caughtUp(); }
    // The last send stopped because the socket was full: it turns writable when it can take
    // more.
    bool waitsForRoom() const { return m_waitsForRoom; }

    // Reads what the scoreboard has sent, which nothing uses, and adds its length to received:
    // at most kTalkBytesPerSecond over time (with a burst of as much), so that a scoreboard
    // that talks without pause costs little; what it sends beyond that waits in its
    // connection, and once the window is full its own sends wait, which harms nothing of ours.
    // 0 while the connection stays open; EPIPE once the scoreboard has closed its end, or the
    // errno of a reset or failure, noticed when the budget lets the read reach it.
    int discardIncoming(std::int64_t &received, Clock::time_point now = Clock::now());
    // What discardIncoming may read at now is spent: reading waits until it refills.
    bool readBudgetSpent(Clock::time_point now) { return m_talkBudget.available(now) <= 0; }
    // While reading waits: 0, or as discardIncoming would return once it read up to the end.
    int endedUnread() const;

    // From now on sends only the rest of the journal's current run: once that is sent, nothing
    // is unsent.
    void stayInRun() { m_cursor.stayInRun(); }

    // True when bytes have been waiting, here or in the socket, for timeout up to now, and the
    // scoreboard has taken none of them since they began to wait or since it last took one
    // (StallClock). Call it now and then: each call notes what it has taken.
    bool stalled(Clock::time_point now, Clock::duration timeout);
    // Bytes wait here or in the socket: the link is worth watching.
    bool isBusy() const;

    // Lets go of the journal runs that the link has finished (JournalCursor::leaveFinishedRuns).
    void leaveFinishedRuns() { m_cursor.leaveFinishedRuns(); }
    // How far the link has come in the journal (JournalCursor::position()).
    std::int64_t journalPosition() const { return m_cursor.position(); }
    // When the oldest byte still to be sent arrived (JournalCursor::oldestWaitingArrival()).
    std::optional<PacketJournal::Clock::time_point> oldestUnsentArrival() const
    {
        return m_cursor.oldestWaitingArrival();
    }
    // Whole journal chunks and their bytes sent since the replay began (or the journal was
    // cleared under it).
    std::int64_t chunksSent() const { return m_cursor.chunksTaken(); }
    std::int64_t bytesSent() const { return m_cursor.bytesTaken(); }
    // Every byte that the socket has taken since the connection was made.
    std::int64_t bytesTaken() const { return m_bytesOffered; }

    // Closes the connection; what was still to be sent is dropped.
    void close();
    // Closes the connection so that what is already in the socket still arrives: what the
    // scoreboard sent (nothing of it is used) is read and dropped first, since closing with
    // unread data would reset the connection.
    void closeInOrder();

private:
    // Bytes that the scoreboard has acknowledged so far.
    std::int64_t acknowledged() const;

    UniqueFd m_socket;                   // the connection, once one is made
    JournalCursor m_cursor;              // what has been sent; placed once connected
    Clock::time_point m_connectDeadline; // while connecting: when the connect times out
    bool m_waitsForRoom = false;         // the socket took less than was offered
    std::int64_t m_bytesOffered = 0;     // every byte the socket took, since connected
    StallClock m_stall;                  // how long bytes have waited with no progress
    // What may still be read of what the scoreboard sends.
    ReadBudget m_talkBudget{kTalkBytesPerSecond, kTalkBytesPerSecond};
};
