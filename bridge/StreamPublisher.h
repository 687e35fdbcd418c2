#pragma once

#include "bridge/BridgeFigures.h"
#include "bridge/RedisConnection.h"
#include "bridge/StreamId.h"
#include "net/JournalCursor.h"

#include <QObject>
#include <QString>

#include <deque>

class RelayEngine;

// Appends the engine's journal to a Redis stream, one entry per chunk, in order and exactly
// once: one more reader of the journal, with a place of its own, so that it never holds up the
// scoreboards. Each source's bytes are a run of entries MS-1, MS-2... after the run's marker
// MS-0 (field "run"); each chunk's bytes are the field "d". The publisher picks the IDs itself:
// an entry sent again after its reply was lost is refused by Redis as not newer than the stream
// and counts as written. Entries wait, with their IDs, while Redis is away, and go out again
// once it is back; a publisher further behind than the journal's limit is cut, as a scoreboard
// is, and the stream is told how much it missed (an entry with the field "gap"). The stream is
// trimmed (MAXLEN ~) to about the journal's limit. Engine thread only.
class StreamPublisher : public QObject
{
    Q_OBJECT

public:
    // At most this many entries wait for Redis's reply at a time.
    static constexpr int kEntriesInFlight = 256;

    // engine: whose journal is published; it outlives the publisher.
    StreamPublisher(RelayEngine &engine, const RedisUrl &url, QObject *parent = nullptr);

    // Connects, and publishes from where the journal stands for a new reader.
    void start();
    BridgeFigures figures() const;
    RedisConnection &connection() { return m_connection; }

signals:
    // Something for the log: connects, losses, gaps.
    void reported(QtMsgType type, const QString &text);

private:
    // One entry that Redis has not confirmed yet.
    struct Entry
    {
        StreamId id;
        QByteArray field;          // "d", "run" or "gap"
        const char *data;          // the chunk's bytes (kept alive by m_confirmed), or null
        int size;                  // bytes of the chunk; 0 for markers
        QByteArray value;          // a marker's value
        bool maybeWritten = false; // sent on a connection that went before its reply came
    };

    void onUp();
    void onDown(const QString &reason);
    // Sends what waits, while there is room in flight.
    void pump();
    // Cuts a publisher that has fallen further behind than the journal keeps.
    bool cutIfTooFarBehind();
    void send(std::size_t index);
    void onReply(std::uint64_t generation, const redisReply *reply);
    // The next ID of the current run, starting a run (with its marker) when there is none.
    StreamId nextId(bool newRun);
    QList<QByteArray> trimArguments() const;

    RelayEngine &m_engine;          // whose journal is published
    RedisUrl m_url;                 // the stream
    RedisConnection m_connection;   // to the stream's Redis
    JournalCursor m_confirmed;      // after the last chunk that Redis has confirmed
    JournalCursor m_read;           // after the last chunk made into an entry
    std::int64_t m_clearsRead = -1; // the journal's clear count of the chunk read last
    std::deque<Entry> m_entries;    // made and not confirmed, oldest first
    std::size_t m_sent = 0;         // of m_entries, how many are on the current connection
    std::uint64_t m_generation = 0; // counts connections and cuts: replies of older ones are stale
    bool m_streamTopKnown = false;  // the stream's newest ID has been asked since connecting
    StreamId m_streamTop;           // the stream's newest ID when connecting
    StreamId m_last;                // the ID of the newest entry made
    bool m_inRun = false;           // entries are being made in run m_last.ms
    std::int64_t m_bytesMissed = 0; // cut: to be told to the stream as a gap
    std::int64_t m_gaps = 0;        // cuts, and entries skipped for another writer's
    QString m_lastConfirmed;        // the newest entry ID that Redis confirmed
};
