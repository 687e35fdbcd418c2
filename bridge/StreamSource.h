#pragma once

#include "bridge/BridgeFigures.h"
#include "bridge/LogThrottle.h"
#include "bridge/RedisConnection.h"
#include "bridge/StreamEntry.h"
#include "bridge/StreamId.h"
#include "sources/SourceIdentity.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

class RelayEngine;

// Makes a Redis stream, as StreamPublisher writes it, the engine's source: from the marker of
// the stream's current run, then live with blocking reads, and after an outage from the entry
// after the last one it had, so that the scoreboards get every byte once and in order. Only a
// run's marker begins a new run, which is a new source for the engine; an entry that is not
// of the shape a relay writes, or not next in the run's sequence, is counted and left out, and
// never touches the journal. Entries missing from a run (trimmed before they could be read,
// lost with Redis's data, or marked as skipped by the publisher) are gaps, which are told. The
// source is connected while its Redis answers, and lost, with why, while it does not.
// Engine thread only.
class StreamSource : public QObject
{
    Q_OBJECT

public:
    // How long one blocking read waits for new entries before it is made again.
    static constexpr std::chrono::milliseconds kBlock{2000};
    // Entries taken by one read at most: about 256 KiB of the largest chunks. Redis builds each
    // reply whole before sending it, and a reply of megabytes costs it fresh memory each time;
    // replies this size stay in memory that it has used before, so it does more per second.
    static constexpr int kEntriesPerRead = 64;
    // Entries looked at from the stream's end to find its current run.
    static constexpr int kEntriesSearchedForRun = 64;

    // engine: where the bytes go (its sink); it outlives the source.
    StreamSource(RelayEngine &engine, const RedisUrl &url, QObject *parent = nullptr);
    // The source ends: the engine is told.
    ~StreamSource() override;

    void start();
    BridgeFigures figures() const;
    RedisConnection &connection() { return m_connection; }

signals:
    // Something for the log: connects, losses, new runs, gaps, entries left out.
    void reported(QtMsgType type, const QString &text);

private:
    // What an entry is, by its ID and fields.
    using Kind = StreamEntry::Kind;
    using Shape = StreamEntry;

    // What the source is, as the sink and the status name it.
    SourceIdentity identity() const;
    void onUp();
    void onDown(const QString &reason);
    // Finds where the current run begins, for a source that has read nothing yet.
    void findCurrentRun();
    // The newest entries held no marker: the run of the newest chunk at segment ms, if its
    // marker is still there or was trimmed, else none.
    void findRunOfSegment(std::uint64_t segment);
    // Reading starts after entry from, in run runStart (none if runStart is zero).
    void startReading(const StreamId &from, const StreamId &runStart);
    void read();
    void onEntries(const redisReply *reply);
    Shape shapeOf(const StreamId &id, const redisReply *fields) const;
    // The entry is next in the current run, or begins one.
    bool isInRun(const StreamId &id, const Shape &shape) const;
    // The entry is of the run but leaves out entries before it, not yet known to be trimmed.
    bool skipsEntries(const StreamId &id, const Shape &shape) const;
    // Finds out whether the entries before id were trimmed or lost, then reads on.
    void checkSkip(const StreamId &id);
    // One entry: its ID, what it is and its fields' array.
    void take(const StreamId &id, const Shape &shape, const redisReply *fields);
    void beginRun(const StreamId &marker);
    void ignore(const StreamId &id, const redisReply *fields);
    // Asks how far the stream is ahead, at most once a second, and whether it lost what was read.
    void askTop();
    void noteGap(std::uint64_t entries, const QString &where);
    // Hands the bytes gathered from the entries read to the engine at once, so that the links
    // are sent them in one go rather than entry by entry. With mayWait, what the journal has no
    // memory for yet stays pending: false then, and the stream is to be read no further.
    bool flush(bool mayWait = false);
    // Offers what is pending again while the journal waits for memory; reads on once it is kept.
    void retryHeld();
    void report(QtMsgType type, const QString &kind, const QString &text);

    RelayEngine &m_engine;          // where the bytes go
    RedisUrl m_url;                 // the stream
    RedisConnection m_connection;   // to the stream's Redis
    std::uint64_t m_generation = 0; // counts connections: replies of older ones are stale
    bool m_hasPosition = false;     // m_readAfter is where reading goes on
    StreamId m_readAfter;           // the last entry read, taken or not
    StreamId m_runStart;            // the run being relayed (its marker); zero before the first
    std::uint64_t m_segmentMs = 0;  // the time part of the run's entries since its last marker
    StreamId m_last;                // the run's last entry taken
    bool m_afterGap = false;        // m_last is a gap: the next entry may skip IDs
    StreamId m_skipAllowed;         // an entry whose skip was found to be a trim or a loss
    bool m_streamLost = false;      // the stream was found behind m_last since it was taken
    bool m_awaitingRewrite = false; // since then no entry after m_last has come
    StreamId m_top;                 // the stream's newest entry, as last asked
    RelayTimes::Clock::time_point m_topAsked; // when
    std::int64_t m_gaps = 0;                  // gaps told so far
    std::int64_t m_ignored = 0;               // entries left out so far
    QByteArray m_pending;                     // bytes of entries read, not yet handed to the engine
    EngineTimer m_heldRetry; // while the journal has no memory for them: runs retryHeld
    QString m_downReason;    // why the connection last went: a loop repeats it
    LogThrottle m_throttle;  // keeps lines that repeat to one a minute
};
