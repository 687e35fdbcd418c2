#pragma once

#include "journal/JournalCursor.h"
#include "net/DescriptorReserve.h"
#include "standby/FollowerTransport.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RelayEngine;

// One standby that follows this relay, past its greeting: one more reader of the journal, with
// a place of its own, that sends the run's identity and then every chunk as a frame with its
// offset in the run (FollowerProtocol), as fast as the standby takes them and never faster, so
// that a standby that reads slowly holds up nobody. A standby further behind than the journal
// keeps is cut, as a scoreboard is. Engine thread only.
class FollowerLink
{
public:
    using Clock = std::chrono::steady_clock;
    // The link has ended, and why, on one line; the owner destroys the link later, never
    // inside the call.
    using Ended = std::function<void(const QString &why)>;

    // transport: the standby's connection, plain or TLS, its greeting read. cursor: where it
    // starts. engine outlives the link.
    FollowerLink(const RelayEngine &engine, std::unique_ptr<FollowerTransport> transport,
                 DescriptorReserve::OutsiderShare share, const QString &peer, JournalCursor cursor,
                 Ended ended);
    FollowerLink(const FollowerLink &) = delete;
    FollowerLink &operator=(const FollowerLink &) = delete;

    // Tells the standby, first, the run it stands in and where: a standby that comes back at
    // the end of what the journal holds learns at once that it is where it was.
    void announce();
    // Sends what the standby takes now; cuts it when it is too far behind.
    void pump();
    // Tells the standby where the run ends, when nothing else waits for it.
    void tick();

    bool hasEnded() const { return m_bEnded; }
    const QString &peer() const { return m_peer; }
    // Where it stands in its run, and the run's id (0 before its first frame).
    std::int64_t offset() const;
    std::uint64_t run() const { return m_run; }
    // Bytes of the journal it has yet to be sent.
    std::int64_t lagBytes() const;
    // How long it has been behind: zero while it is caught up.
    Clock::duration lagTime(Clock::time_point now) const;

private:
    // A run frame for the run whose chunks carry clears, from where the cursor stands; false
    // (and the link cut) when the relay no longer remembers that run.
    bool frameRun(std::int64_t clears);
    // Frames the next chunk (with a run frame before it when a run begins); false when none.
    bool frameNextChunk();
    void end(const QString &why);
    void onReadable();

    const RelayEngine &m_engine;
    std::unique_ptr<FollowerTransport> m_transport; // the standby's connection; closed at the end
    DescriptorReserve::OutsiderShare m_share;       // its descriptor's, counted among strangers'
    QString m_peer;                                 // "a.b.c.d:port"
    JournalCursor m_cursor;                         // after the last chunk framed
    std::string m_out;                 // frames and a chunk's header still to send, oldest first
    std::size_t m_chunkLeft = 0;       // bytes of the chunk at m_cursor that follow m_out
    std::uint64_t m_run = 0;           // the run being sent; 0 before the first
    std::int64_t m_clears = -1;        // the journal's clear count of that run
    std::int64_t m_base = 0;           // the journal offset of that run's start
    Clock::time_point m_behindSince{}; // when it last stopped being caught up; {} while it is
    Ended m_ended;
    bool m_bEnded = false;
};
