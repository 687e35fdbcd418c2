#pragma once

#include "bridge/BridgeFigures.h"
#include "bridge/RedisConnection.h"
#include "bridge/StreamId.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

class RelayEngine;

// Makes a Redis stream, as StreamPublisher writes it, the engine's source: from the first
// entry of the stream's current run, then live with blocking reads, and after an outage from
// the entry after the last one it had, so that the scoreboards get every byte once and in
// order. A new run in the stream is a new source for the engine. Entries missing from a run
// (trimmed before they could be read, or marked as skipped by the publisher) are gaps, which
// are told. Engine thread only.
class StreamSource : public QObject
{
    Q_OBJECT

public:
    // How long one blocking read waits for new entries before it is made again.
    static constexpr std::chrono::milliseconds kBlock{2000};
    // Entries taken by one read at most.
    static constexpr int kEntriesPerRead = 512;

    // engine: where the bytes go; it outlives the source.
    StreamSource(RelayEngine &engine, const RedisUrl &url, QObject *parent = nullptr);

    void start();
    BridgeFigures figures() const;
    RedisConnection &connection() { return m_connection; }

signals:
    // Something for the log: connects, losses, new runs, gaps.
    void reported(QtMsgType type, const QString &text);

private:
    void onUp();
    void onDown(const QString &reason);
    // Finds where the current run begins, for a source that has read nothing yet.
    void findCurrentRun();
    void read();
    void onEntries(const redisReply *reply);
    // One entry: its ID and its fields' array.
    void take(const StreamId &id, const redisReply *fields);
    // Asks how far the stream is ahead, at most once a second.
    void askTop();
    void noteGap(std::uint64_t entries, const QString &where);
    // Hands the bytes gathered from the entries read to the engine at once, so that the links
    // are sent them in one go rather than entry by entry.
    void flush();

    RelayEngine &m_engine;          // where the bytes go
    RedisUrl m_url;                 // the stream
    RedisConnection m_connection;   // to the stream's Redis
    std::uint64_t m_generation = 0; // counts connections: replies of older ones are stale
    bool m_hasPosition = false;     // m_last is an entry read, or where reading starts
    StreamId m_last;                // read after this entry
    std::uint64_t m_runMs = 0;      // the run being relayed; 0 before the first
    StreamId m_top;                 // the stream's newest entry, as last asked
    std::chrono::steady_clock::time_point m_topAsked; // when
    std::int64_t m_gaps = 0;                          // gaps told so far
    QByteArray m_pending; // bytes of entries read, not yet handed to the engine
};
