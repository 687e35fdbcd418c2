#pragma once

#include "bridge/BridgeFigures.h"
#include "bridge/LogThrottle.h"
#include "bridge/RedisConnection.h"
#include "bridge/StreamId.h"
#include "journal/JournalCursor.h"

#include <QObject>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

class RelayEngine;

// Appends the engine's journal to a Redis stream, one entry per chunk, in order and exactly
// once: one more reader of the journal, with a place of its own, so that it never holds up the
// scoreboards. Each source's bytes are a run of entries MS-1, MS-2... after the run's marker
// MS-0; the entries are laid out as StreamFormat says. The publisher picks the IDs itself, above
// the stream's newest: an entry sent again after its reply was lost is refused by Redis as not
// newer than the stream and counts as written, and an entry refused although it was never sent
// means that something else wrote above it, so the run goes on above that (a continuation). It
// remembers the IDs of the run's entries that Redis confirmed, so that a stream found behind
// them (Redis restarted without its data, the key deleted) is given again, with the same IDs,
// what the journal still holds of the run. Entries wait, with their IDs, while Redis is away,
// and go out again once it is back; a publisher further behind than the journal's limit is
// cut, as a scoreboard is, and the stream is told how much it missed (a gap). The stream is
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
        QList<QByteArray> fields;   // a marker's or a gap's names and values; empty for a chunk
        const char *data = nullptr; // the chunk's bytes (kept alive by m_confirmed), or null
        int size = 0;               // bytes of the chunk; 0 for markers and gaps
        std::int64_t position = 0;  // the chunk's start on the journal's scale
        bool startsRun = false;     // the marker of a new run
        bool maybeWritten = false;  // sent on a connection that went before its reply came
    };
    // One entry of the current run that Redis confirmed: enough to write it again.
    struct Written
    {
        StreamId id;
        QList<QByteArray> fields;  // as Entry::fields
        std::int64_t position = 0; // as Entry::position
        std::int64_t size = 0;     // as Entry::size; for m_lost, the bytes of all it stands for
    };

    void onUp();
    void onDown(const QString &reason);
    // Asks for the newest ID the stream has taken, then goes on with onTop.
    void askTop();
    void onTop(const StreamId &top);
    // Sends what waits, while there is room in flight.
    void pump();
    // Cuts a publisher that has fallen further behind than the journal keeps.
    bool cutIfTooFarBehind();
    void send(std::size_t index);
    void onReply(std::uint64_t generation, const redisReply *reply);
    // Forgets what is in flight and asks for the stream's top again: renumber (entries were
    // refused for another writer's) or give the stream the run again when it is behind.
    void restartFromTop();
    // Gives the entries that wait new IDs above the stream's top, after a continuation.
    void renumberAboveTop();
    // Puts what the journal still holds of the confirmed entries above top back in front of
    // the queue.
    void writeRunAgain(const StreamId &top);
    // Folds the confirmed chunks that the journal no longer holds into m_lost.
    void forgetChunksBefore(std::int64_t position);
    // The next ID of the current run, starting a run (with its marker) when there is none.
    StreamId nextId(bool newRun);
    QList<QByteArray> trimArguments() const;
    void report(QtMsgType type, const QString &kind, const QString &text);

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
    bool m_renumber = false;        // entries were refused for another writer's: go above it
    StreamId m_streamTop;           // the stream's newest ID as last asked
    StreamId m_last;                // the ID of the newest entry made
    bool m_inRun = false;           // entries are being made in run m_runStart
    StreamId m_runStart;            // the current run's marker
    std::vector<Written> m_markers; // the current run's markers that Redis confirmed
    std::deque<Written> m_written;  // its chunks and gaps that Redis confirmed, oldest first
    std::optional<Written> m_lost;  // its first confirmed chunk no longer in the journal, with
                                    // the bytes of all such chunks in size
    StreamId m_lostLast;            // the last chunk that m_lost stands for
    int m_confirmsSinceTrim = 0;    // confirmations since m_written was last trimmed
    std::int64_t m_bytesMissed = 0; // cut: to be told to the stream as a gap
    std::int64_t m_gaps = 0;        // cuts
    StreamId m_lastConfirmed;       // the newest entry ID that Redis confirmed
    QString m_downReason;           // why the connection last went: a loop repeats it
    LogThrottle m_throttle;         // keeps lines that repeat to one a minute
};
