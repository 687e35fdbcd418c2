#include "bridge/StreamPublisher.h"

#include "bridge/StreamFormat.h"
#include "engine/RelayEngine.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

// The stream keeps about as many entries as the journal's limit holds chunks of the largest
// size, so that it holds at most about what the journal does; never fewer than this.
constexpr std::int64_t kFewestEntriesKept = 100;
// The status counts the entries still to publish up to this many.
constexpr std::int64_t kEntriesCountedBehind = 1000000;
// Confirmed chunks between two looks at what the journal still holds of them.
constexpr int kConfirmsBetweenTrims = 4096;

// Copies by the reply's length, so a zero byte inside does not end the text. A null reply, or one
// that carries no string, gives an empty array.
QByteArray text(const redisReply *reply)
{
    return reply && reply->str ? QByteArray(reply->str, static_cast<qsizetype>(reply->len))
                               : QByteArray();
}

// Redis sends this refusal under its general ERR code, so the words of the message are what tells
// it from other errors.
bool isNotNewerError(const redisReply *reply)
{
    return text(reply).contains("equal or smaller");
}

// The newest ID that the stream has taken, deleted entries too (what XADD must go above), from
// XINFO STREAM's name and value pairs.
StreamId lastGeneratedId(const redisReply *info)
{
    StreamId id;
    // The reply is a flat list of name, value, name, value; testing i + 1 keeps a last name
    // without a value from being read past the end.
    for (std::size_t i = 0; i + 1 < info->elements; i += 2) {
        if (text(info->element[i]) == "last-generated-id") {
            StreamId::parse(text(info->element[i + 1]), id);
        }
    }
    // Still 0-0 when the pair is not in the reply, which ranks below any ID a stream can hold.
    return id;
}

} // namespace

StreamPublisher::StreamPublisher(RelayEngine &engine, const RedisUrl &url, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_url(url)
    , m_connection(url, engine.times())
{
    connect(&m_connection, &RedisConnection::up, this, &StreamPublisher::onUp);
    connect(&m_connection, &RedisConnection::down, this, &StreamPublisher::onDown);
    // One line for each switch of master.
    connect(&m_connection, &RedisConnection::masterChanged, this,
            [this](const QString &master, const QString &was, std::chrono::milliseconds without) {
                emit reported(QtWarningMsg, RedisConnection::masterChangeLine(
                                                QStringLiteral("publishing to ") + m_url.masked(),
                                                master, was, without));
            });
}

void StreamPublisher::start()
{
    // Nothing is queued yet, so both cursors begin at the same place. From here m_read runs ahead
    // as chunks are queued, and m_confirmed follows as replies come.
    m_read = m_engine.journal().cursorForNewReader();
    m_confirmed = m_read;
    // Runs after the scoreboards were sent the same bytes: they never wait for Redis.
    connect(&m_engine, &RelayEngine::journalChanged, this, &StreamPublisher::pump);
    // The journal may change before Redis answers; until then pump goes no further than its check
    // for a cut.
    m_connection.open();
}

void StreamPublisher::report(QtMsgType type, const QString &kind, const QString &text)
{
    const QString line = m_throttle.pass(kind, text);
    if (!line.isEmpty()) {
        emit reported(type, line);
    }
}

void StreamPublisher::onUp()
{
    // The reason of the last outage is part of the kind, so a connection that keeps failing the
    // same way is throttled as one repeating message.
    report(QtInfoMsg, QStringLiteral("connected after ") + m_downReason,
           QStringLiteral("publishing to %1: connected").arg(m_url.masked()));
    ++m_generation;
    askTop();
}

void StreamPublisher::askTop()
{
    // A new run, and entries refused for another writer's, go above whatever the stream holds;
    // a stream below what Redis confirmed has lost entries.
    m_connection.send(
        {QByteArrayLiteral("XINFO"), QByteArrayLiteral("STREAM"), m_url.key.toUtf8()},
        [this, generation = m_generation](const redisReply *reply) {
            if (!reply || generation != m_generation) {
                return;
            }
            if (reply->type == REDIS_REPLY_ERROR && text(reply).contains("no such key")) {
                // A key that does not exist counts as a stream ending at 0-0. That is below
                // whatever was confirmed, so onTop writes the run again if a marker of it was
                // confirmed.
                onTop(StreamId{});
            } else if (reply->type != REDIS_REPLY_ARRAY) {
                m_connection.drop(QStringLiteral("%1 cannot be read as a stream: %2")
                                      .arg(m_url.key, RedisConnection::refusal(reply)));
            } else {
                onTop(lastGeneratedId(reply));
            }
        });
}

void StreamPublisher::onTop(const StreamId &top)
{
    m_streamTop = top;
    m_streamTopKnown = true;
    if (!m_markers.empty() && top < m_lastConfirmed) {
        report(QtWarningMsg, QStringLiteral("behind"),
               QStringLiteral("publishing to %1: the stream ends at %2, before entry %3 that "
                              "Redis had confirmed (Redis restarted without its data, the key "
                              "was deleted, or a replica that lacked them became the master); "
                              "writing again, with the same IDs, what the journal holds of the "
                              "run after it")
                   .arg(m_url.masked(), QString::fromLatin1(top.text()),
                        QString::fromLatin1(m_lastConfirmed.text())));
        writeRunAgain(top);
    } else if (m_renumber) {
        renumberAboveTop();
    }
    m_renumber = false;
    pump();
}

void StreamPublisher::onDown(const QString &reason)
{
    m_downReason = reason;
    report(QtWarningMsg, QStringLiteral("away: ") + reason,
           QStringLiteral("publishing to %1: Redis is away (%2); the stream waits in the "
                          "journal, %3")
               .arg(m_url.masked(), reason, m_connection.retryText()));
    for (std::size_t i = 0; i < m_sent; ++i) {
        m_entries[i].maybeWritten = true;
    }
    m_sent = 0;
    ++m_generation;
    m_streamTopKnown = false;
}

bool StreamPublisher::cutIfTooFarBehind()
{
    const PacketJournal &journal = m_engine.journal();
    // The distance is taken from m_confirmed, not m_read, because queued entries still need their
    // bytes in the journal. With a limit of 1000 and the end at 5000, a publisher confirmed up to
    // 3500 is 1500 behind and is cut; one at 4000 is exactly at the limit and is not. A limit of 0
    // or less turns cutting off.
    if (journal.limit() <= 0 || journal.endOffset() - m_confirmed.position() <= journal.limit()) {
        return false;
    }
    const JournalCursor restart = journal.cursorForNewReader();
    const std::int64_t missed = restart.position() - m_confirmed.position();
    report(QtWarningMsg, QStringLiteral("cut"),
           QStringLiteral("publishing to %1: %2 bytes behind, more than the journal "
                          "keeps; they are skipped, and the gap is marked in the stream")
               .arg(m_url.masked())
               .arg(missed));
    ++m_gaps;
    // While Redis is away pump returns before it makes a gap, so cuts add up: 700 bytes and then
    // 300 become 1000 to tell.
    m_bytesMissed += missed;
    // Entries hold plain pointers to bytes that m_confirmed keeps alive, so they are dropped
    // before that cursor moves on below.
    m_entries.clear();
    m_sent = 0;
    ++m_generation;
    m_read = restart;
    m_confirmed = restart;
    // The largest position takes in whatever was confirmed: m_written ends up empty, and m_lost
    // holds the sum of its bytes.
    forgetChunksBefore(std::numeric_limits<std::int64_t>::max());
    return true;
}

void StreamPublisher::pump()
{
    cutIfTooFarBehind();
    if (!m_connection.isUp() || !m_streamTopKnown) {
        return;
    }
    // Entries left from before a reconnect or restart go first, under the IDs they have. If the
    // queue is then shorter than kEntriesInFlight, m_sent equals its size; the loop below relies
    // on that when it sends the entry it has just appended with m_sent++.
    while (m_sent < m_entries.size() && m_sent < kEntriesInFlight) {
        send(m_sent++);
    }
    while (m_entries.size() < kEntriesInFlight) {
        // The gap goes into the queue ahead of the next chunk, so that it stands in the stream
        // where the bytes are absent. It needs a run to be numbered in, hence m_inRun.
        if (m_bytesMissed > 0 && m_inRun) {
            m_entries.push_back(Entry{nextId(false),
                                      {StreamFormat::kGap, QByteArray::number(m_bytesMissed)},
                                      nullptr,
                                      0,
                                      m_read.position(),
                                      false,
                                      false});
            m_bytesMissed = 0;
        } else {
            iovec slice;
            if (m_read.gather(&slice, 1) == 0) {
                break;
            }
            // Read before the cursor advances, since an entry's position is the start of its
            // chunk.
            const std::int64_t position = m_read.position();
            m_read.advance(slice.iov_len);
            // The chunk's run tells whether a new source sent it, or the same one after the
            // journal's limit started a run.
            if (m_read.clearsBeforeRun() != m_clearsRead || !m_inRun) {
                m_clearsRead = m_read.clearsBeforeRun();
                // Matters when no run has begun yet: bytes skipped before the first marker have no
                // run to be told in. Within a run the branch above has already told them.
                m_bytesMissed = 0;
                m_entries.push_back(Entry{nextId(true),
                                          {StreamFormat::kRun, StreamFormat::kStart},
                                          nullptr,
                                          0,
                                          position,
                                          true,
                                          false});
                send(m_sent++);
            }
            m_entries.push_back(Entry{nextId(false),
                                      {},
                                      static_cast<const char *>(slice.iov_base),
                                      static_cast<int>(slice.iov_len),
                                      position,
                                      false,
                                      false});
        }
        send(m_sent++);
    }
}

StreamId StreamPublisher::nextId(bool newRun)
{
    if (newRun) {
        const auto now = static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
        // The largest of three bounds keeps IDs rising even if the clock was set back. With the
        // clock at 5000, the last own entry 7000-12 and the stream's top 6500-3, the run begins at
        // 7001-0.
        m_last = StreamId{std::max({now, m_last.ms + 1, m_streamTop.ms + 1}), 0};
        m_runStart = m_last;
        m_inRun = true;
    } else {
        ++m_last.seq;
    }
    return m_last;
}

QList<QByteArray> StreamPublisher::trimArguments() const
{
    const std::int64_t limit = m_engine.journal().limit();
    if (limit <= 0) {
        return {};
    }
    // The tilde lets Redis trim roughly, so the stream may hold somewhat more than asked. A limit
    // worth 40 of the largest chunks still asks for 100 entries.
    return {
        QByteArrayLiteral("MAXLEN"), QByteArrayLiteral("~"),
        QByteArray::number(std::max(limit / StreamFormat::kLargestChunkBytes, kFewestEntriesKept))};
}

void StreamPublisher::send(std::size_t index)
{
    const Entry &entry = m_entries[index];
    QList<QByteArray> arguments{QByteArrayLiteral("XADD"), m_url.key.toUtf8()};
    // Only a run's marker makes the stream: any other entry finding none tells that the key
    // was deleted, and the run is written again from its marker.
    if (!entry.startsRun) {
        arguments << QByteArrayLiteral("NOMKSTREAM");
    }
    // XADD wants its options before the ID and the names and values after it, so the order of
    // these appends matters.
    arguments << trimArguments() << entry.id.text();
    if (entry.data) {
        // fromRawData copies nothing: the argument points at the journal's own bytes, which is one
        // more reason why m_confirmed must not pass a chunk still in the queue.
        arguments << StreamFormat::kData << QByteArray::fromRawData(entry.data, entry.size);
    } else {
        arguments << entry.fields;
    }
    // The callback carries no index. Redis answers a connection's commands in order, so a reply of
    // the current generation belongs to the front of the queue.
    m_connection.send(arguments, [this, generation = m_generation](const redisReply *reply) {
        onReply(generation, reply);
    });
}

void StreamPublisher::onReply(std::uint64_t generation, const redisReply *reply)
{
    if (!reply || generation != m_generation || m_entries.empty()) {
        return;
    }
    // A reference into the queue, so pop_front has to come after its last use.
    const Entry &entry = m_entries.front();
    if (reply->type == REDIS_REPLY_NIL) {
        // NOMKSTREAM found no stream: it was deleted since the run's marker was written.
        restartFromTop();
        return;
    }
    if (reply->type == REDIS_REPLY_ERROR) {
        // On another kind of refusal the entry stays at the front of the queue, to be sent again
        // on a later connection.
        if (!isNotNewerError(reply)) {
            m_connection.drop(
                QStringLiteral("Redis refused an entry: %1").arg(RedisConnection::refusal(reply)));
            return;
        }
        // An entry marked maybeWritten passes this test and is confirmed below like one just
        // accepted, since the refusal means its ID is already behind the stream's top.
        if (!entry.maybeWritten) {
            // Not ours to have written: something else wrote entries above the run's.
            report(QtWarningMsg, QStringLiteral("foreign"),
                   QStringLiteral("publishing to %1: the stream holds entries at or above %2 "
                                  "that this relay did not write; the run goes on above them")
                       .arg(m_url.masked(), QString::fromLatin1(entry.id.text())));
            m_renumber = true;
            restartFromTop();
            return;
        }
    }
    // Keeps position and size but not the pointer: the bytes may leave the journal later, and
    // writeRunAgain looks them up by position.
    Written written{entry.id, entry.fields, entry.position, entry.size};
    // Once a new run's marker is in the stream, the run before it is not written again, so what
    // was remembered of it goes.
    if (entry.startsRun) {
        m_markers.clear();
        m_written.clear();
        m_lost.reset();
        m_markers.push_back(std::move(written));
    } else if (!entry.fields.isEmpty() && entry.fields.first() == StreamFormat::kRun) {
        m_markers.push_back(std::move(written));
    } else {
        m_written.push_back(std::move(written));
    }
    m_lastConfirmed = entry.id;
    // Markers and gaps have size 0 and take no bytes of the journal, so they leave the cursor
    // where it is.
    if (entry.size > 0) {
        m_confirmed.advance(static_cast<std::size_t>(entry.size));
    }
    m_entries.pop_front();
    --m_sent;
    if (++m_confirmsSinceTrim >= kConfirmsBetweenTrims) {
        m_confirmsSinceTrim = 0;
        // Without this, m_written would grow as long as the run lasts, though the journal has let
        // go of its oldest chunks.
        forgetChunksBefore(m_engine.journal().cursorForNewReader().position());
    }
    pump();
}

void StreamPublisher::restartFromTop()
{
    // Replies still to come are for entries that this changes: they are ignored.
    for (std::size_t i = 0; i < m_sent; ++i) {
        m_entries[i].maybeWritten = true;
    }
    m_sent = 0;
    ++m_generation;
    m_streamTopKnown = false;
    askTop();
}

// Example: the run 1000-0 is confirmed up to 1000-7, another writer has added 5000-3, and the
// clock says 4000. The new base is 5001-0. It becomes a continuation "after 1000-7 of 1000-0", and
// the waiting entries become 5001-1, 5001-2 and so on.
void StreamPublisher::renumberAboveTop()
{
    if (!m_inRun) {
        return;
    }
    // A continuation refused in its turn is replaced: the new one goes on from the same entry.
    if (!m_entries.empty() && m_entries.front().fields.value(1) == StreamFormat::kContinue) {
        m_entries.pop_front();
    }
    const auto now = static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
    const StreamId confirmedRun = m_markers.empty() ? StreamId{} : m_markers.front().id;
    // If the front entry is a new run's marker, nothing of the confirmed run is left to send, and
    // no continuation is needed.
    const bool continues =
        !m_markers.empty() && (m_entries.empty() || !m_entries.front().startsRun);
    m_last = StreamId{std::max({now, m_last.ms + 1, m_streamTop.ms + 1}), 0};
    const StreamId continuation = m_last;
    for (Entry &entry : m_entries) {
        // A new run's marker further back in the queue takes a millisecond part of its own here,
        // and the entries behind it count on from that.
        entry.id = nextId(entry.startsRun);
        // The new ID has not been sent yet. Left marked, the entry would count as written if
        // another writer got above it again.
        entry.maybeWritten = false;
    }
    if (continues) {
        m_entries.push_front(
            Entry{continuation,
                  {StreamFormat::kRun, StreamFormat::kContinue, StreamFormat::kAfter,
                   m_lastConfirmed.text(), StreamFormat::kOf, confirmedRun.text()},
                  nullptr,
                  0,
                  m_confirmed.position(),
                  false,
                  false});
    }
}

void StreamPublisher::forgetChunksBefore(std::int64_t position)
{
    while (!m_written.empty() && m_written.front().position < position) {
        Written &front = m_written.front();
        std::int64_t bytes = front.size;
        if (!front.fields.isEmpty() && front.fields.first() == StreamFormat::kGap) {
            bytes = front.fields.value(1).toLongLong();
        }
        if (m_lost) {
            m_lost->size += bytes;
        } else {
            m_lost = Written{front.id, {}, -1, bytes};
        }
        m_lostLast = front.id;
        m_written.pop_front();
    }
}

void StreamPublisher::writeRunAgain(const StreamId &top)
{
    JournalCursor walker = m_engine.journal().cursorForNewReader();
    forgetChunksBefore(walker.position());
    // The stream holds the run up to its top (a replica holds a beginning of what its master
    // held): what lies at or below it stays confirmed, and the rest is written again.
    std::vector<Entry> again;
    const auto above = [&top](const Written &written) {
        return written.id > top;
    };
    for (const Written &marker : m_markers) {
        if (above(marker)) {
            again.push_back(Entry{marker.id, marker.fields, nullptr, 0, marker.position,
                                  marker.fields.value(1) == StreamFormat::kStart, false});
        }
    }
    std::erase_if(m_markers, above);
    if (m_lost && m_lostLast > top) {
        // The entries it stands for that lie above the top are told as one gap there, of at
        // most the bytes they held.
        const StreamId at = m_lost->id > top ? m_lost->id : StreamId{top.ms, top.seq + 1};
        again.push_back(Entry{at,
                              {StreamFormat::kGap, QByteArray::number(m_lost->size)},
                              nullptr,
                              0,
                              0,
                              false,
                              false});
        m_lost.reset();
    }
    for (const Written &written : m_written) {
        if (above(written)) {
            again.push_back(Entry{written.id, written.fields, nullptr,
                                  static_cast<int>(written.size), written.position, false, false});
        }
    }
    std::erase_if(m_written, above);
    std::sort(again.begin(), again.end(),
              [](const Entry &a, const Entry &b) { return a.id < b.id; });

    // The chunks' bytes, found again in the journal from the oldest it holds.
    std::optional<JournalCursor> firstChunk;
    for (Entry &entry : again) {
        if (!entry.fields.isEmpty()) {
            continue;
        }
        iovec slice{};
        while (walker.position() < entry.position && walker.gather(&slice, 1) > 0) {
            walker.advance(std::min<std::size_t>(
                slice.iov_len, static_cast<std::size_t>(entry.position - walker.position())));
        }
        if (walker.position() != entry.position || walker.gather(&slice, 1) == 0 ||
            slice.iov_len != static_cast<std::size_t>(entry.size)) {
            // Cannot be: the confirmed chunks are those the journal holds, in order.
            entry.size = 0;
            continue;
        }
        if (!firstChunk) {
            firstChunk = walker;
        }
        entry.data = static_cast<const char *>(slice.iov_base);
        walker.advance(slice.iov_len);
    }
    std::erase_if(again, [](const Entry &entry) { return entry.fields.isEmpty() && !entry.data; });
    if (firstChunk) {
        m_confirmed = *firstChunk; // confirmations of these entries bring it back where it was
    }
    m_entries.insert(m_entries.begin(), again.begin(), again.end());
}

BridgeFigures StreamPublisher::figures() const
{
    std::int64_t behind = static_cast<std::int64_t>(m_entries.size());
    JournalCursor probe = m_read;
    iovec slices[64];
    for (int count = 0; behind < kEntriesCountedBehind && (count = probe.gather(slices, 64)) > 0;) {
        std::size_t bytes = 0;
        for (int i = 0; i < count; ++i) {
            bytes += slices[i].iov_len;
        }
        probe.advance(bytes);
        behind += count;
    }
    BridgeFigures figures{
        QStringLiteral("publish"),
        m_url.masked(),
        m_connection.isUp(),
        m_lastConfirmed == StreamId{} ? QString() : QString::fromLatin1(m_lastConfirmed.text()),
        behind,
        m_connection.outages(),
        m_gaps,
        m_url.tls,
        m_connection.tlsSession(),
        m_connection.failure(),
        false,
        {},
        {},
        0,
        0};
    m_connection.describeMaster(figures);
    return figures;
}
