/*
 * Follows one run in a Redis stream and hands its bytes to the engine's sink in ID order. Each
 * connection starts either a search for the run or, once a position is known, the next blocking
 * read; each handled reply then leads to the next read, so one XREAD is outstanding at a time.
 * Entries are classified, checked against the run's last taken entry, gathered in m_pending and
 * flushed together. Replies carry the generation they were asked in, and those of an earlier
 * connection are dropped. When the sink cannot keep everything, reading pauses and a timer offers
 * the rest again.
 */
#include "bridge/StreamSource.h"

#include "engine/RelayEngine.h"

#include <limits>
#include <vector>

namespace {

QByteArray text(const redisReply *reply)
{
    // The length comes from the reply, not from a terminator, so zero bytes inside a value
    // survive. A null reply or one without a string gives an empty array.
    return reply && reply->str ? QByteArray(reply->str, static_cast<qsizetype>(reply->len))
                               : QByteArray();
}

// An entry of an XRANGE, XREVRANGE or XREAD reply: its ID, false if it has none.
bool entryId(const redisReply *entry, StreamId &id)
{
    // At least two elements are demanded here, so callers may use element[1], the fields, without
    // checking again once this returns true.
    return entry && entry->type == REDIS_REPLY_ARRAY && entry->elements >= 2 &&
           StreamId::parse(text(entry->element[0]), id);
}

// Text from the stream, safe for one log line: printable ASCII, at most 32 characters.
QString printable(const QByteArray &bytes)
{
    // The cut is made on bytes before the mapping, so each byte of a multi-byte character shows as
    // its own question mark.
    QString shown;
    for (const char c : bytes.left(32)) {
        shown += c >= ' ' && c <= '~' ? QLatin1Char(c) : QLatin1Char('?');
    }
    return shown;
}

} // namespace

StreamSource::StreamSource(RelayEngine &engine, const RedisUrl &url, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_url(url)
    , m_connection(url, engine.times())
    , m_heldRetry(engine.times().clock)
{
    connect(&m_connection, &RedisConnection::up, this, &StreamSource::onUp);
    connect(&m_connection, &RedisConnection::down, this, &StreamSource::onDown);
    // One line for each switch of master.
    connect(&m_connection, &RedisConnection::masterChanged, this,
            [this](const QString &master, const QString &was, std::chrono::milliseconds without) {
                emit reported(QtWarningMsg, RedisConnection::masterChangeLine(
                                                QStringLiteral("source ") + m_url.masked(), master,
                                                was, without));
            });
    // Each firing makes one attempt; retryHeld arms the timer again if bytes are still left over.
    m_heldRetry.setSingleShot(true);
    connect(&m_heldRetry, &EngineTimer::timeout, this, &StreamSource::retryHeld);
}

StreamSource::~StreamSource()
{
    m_engine.sourceSink().sourceEnded();
}

SourceIdentity StreamSource::identity() const
{
    return SourceIdentity{SourceIdentity::Kind::Stream, m_url.masked(), {}};
}

void StreamSource::start()
{
    m_connection.open();
}

void StreamSource::report(QtMsgType type, const QString &kind, const QString &text)
{
    // The throttle decides by kind whether the line goes out, and an empty result means it is held
    // back. Lines that must appear each time are emitted directly instead of through here.
    const QString line = m_throttle.pass(kind, text);
    if (!line.isEmpty()) {
        emit reported(type, line);
    }
}

void StreamSource::onUp()
{
    report(QtInfoMsg, QStringLiteral("connected after ") + m_downReason,
           m_hasPosition ? QStringLiteral("source %1: connected; reading on after entry %2")
                               .arg(m_url.masked(), QString::fromLatin1(m_readAfter.text()))
                         : QStringLiteral("source %1: connected").arg(m_url.masked()));
    // Raised on both connect and loss, so a callback that captured the old number does nothing,
    // whichever side of the change its reply arrives on. It must be raised before the requests
    // below capture it.
    ++m_generation;
    m_engine.sourceSink().sourceConnected(identity());
    // Asked again at once: a stream that lost what was read is told before anything else.
    m_topAsked = {};
    // The position is never cleared once set, so the search for the run happens until one has
    // succeeded and every later connection resumes after m_readAfter.
    if (m_hasPosition) {
        read();
    } else {
        findCurrentRun();
    }
}

void StreamSource::onDown(const QString &reason)
{
    // Kept for the next onUp, which makes it part of its throttle kind: a connection that keeps
    // failing for the same reason repeats the same kind.
    m_downReason = reason;
    report(QtWarningMsg, QStringLiteral("away: ") + reason,
           QStringLiteral("source %1: Redis is away (%2); %3")
               .arg(m_url.masked(), reason, m_connection.retryText()));
    ++m_generation;
    m_engine.sourceSink().sourceFailed(
        identity(),
        QStringLiteral("the source's stream cannot be read: Redis is away (%1)").arg(reason));
    // What is pending goes with the next entries read once Redis is back.
    m_heldRetry.stop();
}

void StreamSource::findCurrentRun()
{
    // XREVRANGE answers newest first, so the first marker met in the loop is the latest one. For
    // 700-2, 700-1 and a start marker at 700-0, the two chunks are passed over and reading starts
    // after 700-0.
    m_connection.send(
        {QByteArrayLiteral("XREVRANGE"), m_url.key.toUtf8(), QByteArrayLiteral("+"),
         QByteArrayLiteral("-"), QByteArrayLiteral("COUNT"),
         QByteArray::number(kEntriesSearchedForRun)},
        [this, generation = m_generation](const redisReply *reply) {
            if (!reply || generation != m_generation) {
                return;
            }
            if (reply->type != REDIS_REPLY_ARRAY) {
                m_connection.drop(QStringLiteral("%1 cannot be read as a stream: %2")
                                      .arg(m_url.key, RedisConnection::refusal(reply)));
                return;
            }
            // The newest marker tells the run; failing one, the newest chunk's own marker.
            StreamId top;
            // Zero stands for no chunk seen. Only the first chunk met sets it, which is the newest
            // one, and the loop goes on because an older entry may still be the marker.
            std::uint64_t chunkSegment = 0;
            for (std::size_t i = 0; i < reply->elements; ++i) {
                StreamId id;
                if (!entryId(reply->element[i], id)) {
                    continue;
                }
                top = std::max(top, id);
                const Shape shape = shapeOf(id, reply->element[i]->element[1]);
                if (shape.kind == Kind::Start) {
                    startReading(id, id);
                    return;
                }
                // A continuation names the marker its run began with, so reading goes back there
                // and not to the continuation: 900-0 continuing 700-0 starts the read after 700-0.
                // The named marker must lie before the entry itself and have sequence 0, or the
                // entry is passed over.
                if (shape.kind == Kind::Continuation && shape.of < id && shape.of.seq == 0) {
                    startReading(shape.of, shape.of);
                    return;
                }
                if (shape.kind == Kind::Data && chunkSegment == 0) {
                    chunkSegment = id.ms;
                }
            }
            if (chunkSegment != 0) {
                findRunOfSegment(chunkSegment);
            } else {
                // No run to join: the next run's marker begins one.
                startReading(top, StreamId{});
            }
        });
}

void StreamSource::findRunOfSegment(std::uint64_t segment)
{
    // A segment's marker has sequence 0 and shares its time part with the segment's chunks, so
    // chunk 700-41 leads to marker 700-0.
    const QByteArray marker = StreamId{segment, 0}.text();
    // Two requests go out together and are answered in order. The first looks at the oldest entry
    // left: if it is already above the marker, the marker was trimmed and this reply settles the
    // run. Both must be sent before any blocking read, which would hold up the second answer.
    m_connection.send({QByteArrayLiteral("XRANGE"), m_url.key.toUtf8(), QByteArrayLiteral("-"),
                       QByteArrayLiteral("+"), QByteArrayLiteral("COUNT"), QByteArrayLiteral("1")},
                      [this, generation = m_generation, segment](const redisReply *reply) {
                          if (!reply || generation != m_generation ||
                              reply->type != REDIS_REPLY_ARRAY) {
                              return;
                          }
                          StreamId first;
                          if (reply->elements > 0 && entryId(reply->element[0], first) &&
                              first > StreamId{segment, 0}) {
                              // The stream was trimmed past the segment's marker: its run goes on
                              // from what is left, with a gap at its beginning.
                              startReading(StreamId{segment, 0}, StreamId{segment, 0});
                          }
                      });
    m_connection.send(
        {QByteArrayLiteral("XRANGE"), m_url.key.toUtf8(), marker, marker},
        [this, generation = m_generation, segment](const redisReply *reply) {
            // A position here means that the reply before this one already started the reading;
            // starting again would put a second read loop beside the first.
            if (!reply || generation != m_generation || m_hasPosition) {
                return;
            }
            StreamId id;
            Shape shape;
            if (reply->type == REDIS_REPLY_ARRAY && reply->elements > 0 &&
                entryId(reply->element[0], id)) {
                shape = shapeOf(id, reply->element[0]->element[1]);
            }
            if (shape.kind == Kind::Start) {
                startReading(id, id);
            } else if (shape.kind == Kind::Continuation && shape.of < id && shape.of.seq == 0) {
                startReading(shape.of, shape.of);
            } else {
                // The chunk's segment has no marker: not a relay's run; wait for the next.
                startReading(StreamId{segment, std::numeric_limits<std::uint64_t>::max()},
                             StreamId{});
            }
        });
}

void StreamSource::startReading(const StreamId &from, const StreamId &runStart)
{
    m_hasPosition = true;
    m_readAfter = from;
    // The run has to be set up before the read, since its reply is judged against m_runStart,
    // m_segmentMs and m_last.
    if (runStart != StreamId{}) {
        beginRun(runStart);
    }
    read();
}

void StreamSource::read()
{
    // Asked before the blocking read because Redis answers a connection's commands in order: sent
    // afterwards, the question would wait until the block ends.
    askTop();
    m_connection.send(
        {QByteArrayLiteral("XREAD"), QByteArrayLiteral("COUNT"),
         QByteArray::number(kEntriesPerRead), QByteArrayLiteral("BLOCK"),
         QByteArray::number(kBlock.count()), QByteArrayLiteral("STREAMS"), m_url.key.toUtf8(),
         m_readAfter.text()},
        [this, generation = m_generation](const redisReply *reply) {
            // A null or stale reply ends the chain of reads here; onUp starts a new one.
            if (reply && generation == m_generation) {
                onEntries(reply);
            }
        },
        kBlock);
}

void StreamSource::askTop()
{
    const auto now = m_engine.times().now();
    if (now - m_topAsked < m_engine.times().streamTopPause) {
        return;
    }
    // Noted when asking, not when answered, so a missing or refused reply does not lead to a
    // question with each read.
    m_topAsked = now;
    m_connection.send(
        {QByteArrayLiteral("XREVRANGE"), m_url.key.toUtf8(), QByteArrayLiteral("+"),
         QByteArrayLiteral("-"), QByteArrayLiteral("COUNT"), QByteArrayLiteral("1")},
        [this, generation = m_generation](const redisReply *reply) {
            if (!reply || generation != m_generation || reply->type != REDIS_REPLY_ARRAY) {
                return;
            }
            StreamId top;
            if (reply->elements > 0) {
                // An empty stream leaves top at zero, which is below any entry taken, so a deleted
                // key is recognised as a loss too.
                entryId(reply->element[0], top);
            }
            m_top = top;
            // This comparison holds because the question goes out before the next read: m_last
            // then covers only entries that were in the stream when it was asked, and a lower top
            // means they are gone. m_streamLost stays set until a new run begins, so one loss is
            // told once. m_readAfter is kept, so entries written again up to that ID are not
            // delivered a second time.
            if (m_runStart != StreamId{} && top < m_last && !m_streamLost) {
                m_streamLost = true;
                m_awaitingRewrite = true;
                report(QtWarningMsg, QStringLiteral("behind"),
                       QStringLiteral("source %1: the stream ends at %2, before entry %3 that "
                                      "this relay has read (Redis restarted without its data, "
                                      "or the key was deleted); waiting for the publishing "
                                      "relay to write the run again")
                           .arg(m_url.masked(), QString::fromLatin1(top.text()),
                                QString::fromLatin1(m_last.text())));
            }
        });
}

void StreamSource::onEntries(const redisReply *reply)
{
    if (reply->type == REDIS_REPLY_ERROR) {
        m_connection.drop(
            QStringLiteral("Redis refused the read: %1").arg(RedisConnection::refusal(reply)));
        return;
    }
    // Nil: nothing new within the block time.
    if (reply->type == REDIS_REPLY_ARRAY && reply->elements > 0) {
        // XREAD answers with a list of streams, each a pair of key and entries. One key was asked
        // for, so only the first pair matters.
        const redisReply *stream = reply->element[0];
        const redisReply *entries = stream->elements > 1 ? stream->element[1] : nullptr;
        for (std::size_t i = 0; entries && i < entries->elements; ++i) {
            StreamId id;
            if (!entryId(entries->element[i], id)) {
                continue;
            }
            const redisReply *fields = entries->element[i]->element[1];
            const Shape shape = shapeOf(id, fields);
            // The check comes before m_readAfter moves. The rest of this reply is dropped and read
            // again after checkSkip has its answer; what was gathered before the skip is flushed
            // first.
            if (skipsEntries(id, shape)) {
                flush();
                checkSkip(id);
                return;
            }
            // Moves on for entries that take leaves out as well, or the next read would return
            // them again for ever.
            m_readAfter = id;
            take(id, shape, fields);
        }
    }
    // Short of memory, the stream waits in Redis rather than any scoreboard being cut.
    if (!flush(true)) {
        m_heldRetry.start(m_engine.times().heldSourceRetry);
        return;
    }
    read();
}

void StreamSource::retryHeld()
{
    // No read is outstanding while bytes are held, so this is what resumes the chain, and only
    // after m_pending is empty.
    if (flush(true)) {
        read();
    } else {
        m_heldRetry.start(m_engine.times().heldSourceRetry);
    }
}

StreamSource::Shape StreamSource::shapeOf(const StreamId &id, const redisReply *fields) const
{
    if (!fields || fields->type != REDIS_REPLY_ARRAY) {
        return {};
    }
    std::vector<StreamField> elements;
    elements.reserve(fields->elements);
    // A missing element is passed on as an empty view rather than dropped, since names and values
    // alternate and a dropped one would shift every pair after it. The views point into the reply
    // and are valid only as long as it is.
    for (std::size_t i = 0; i < fields->elements; ++i) {
        const redisReply *element = fields->element[i];
        elements.push_back({element && element->str
                                ? QByteArrayView(element->str, static_cast<qsizetype>(element->len))
                                : QByteArrayView(),
                            element && element->type == REDIS_REPLY_STRING});
    }
    return StreamEntry::read(id, elements);
}

bool StreamSource::isInRun(const StreamId &id, const Shape &shape) const
{
    switch (shape.kind) {
    case Kind::Start:
        return true;
    case Kind::Continuation:
        // The continuation must name this run, and the entry it follows must lie in the current
        // segment, not before the last one taken. With m_last at 700-9, 900-0 after 700-12 is
        // accepted, while 900-0 after 700-8 is not.
        return m_runStart != StreamId{} && shape.of == m_runStart &&
               shape.after.ms == m_segmentMs && shape.after >= m_last && shape.after < id;
    case Kind::Data:
    case Kind::Gap:
        // Comparing sequence numbers alone is enough because m_last always has the time part
        // m_segmentMs. Duplicates and older entries fail the last test, so no bytes are taken
        // twice.
        return m_runStart != StreamId{} && id.ms == m_segmentMs && id.seq > m_last.seq;
    case Kind::Foreign:
        break;
    }
    return false;
}

bool StreamSource::skipsEntries(const StreamId &id, const Shape &shape) const
{
    // With m_last at 700-9, entry 700-10 follows directly and 700-12 is a skip. After a gap entry
    // the jump is already explained, and m_skipAllowed lets through the one entry whose skip has
    // been looked into. Continuations are not held up here, as they state themselves what they
    // follow.
    return (shape.kind == Kind::Data || shape.kind == Kind::Gap) && isInRun(id, shape) &&
           id.seq > m_last.seq + 1 && !m_afterGap && id != m_skipAllowed;
}

void StreamSource::checkSkip(const StreamId &id)
{
    // Entries missing after the last one taken were trimmed, or lost with Redis's data, only if
    // that one is gone too (the stream loses its oldest first); otherwise the entry was put
    // there by something else than the run's publisher.
    const QByteArray last = m_last.text();
    m_connection.send({QByteArrayLiteral("XRANGE"), m_url.key.toUtf8(), last, last},
                      [this, generation = m_generation, id](const redisReply *reply) {
                          if (!reply || generation != m_generation) {
                              return;
                          }
                          if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 0) {
                              // m_readAfter stays where it was, so the entry comes back with the
                              // next read. If the run joined at a trimmed 700-0 and 700-40 is the
                              // oldest left, the lookup of 700-0 is empty, 700-40 is allowed, and
                              // take then tells a gap of 39 entries.
                              m_skipAllowed = id; // read again, and taken with its gap
                          } else {
                              // Stepping past the entry keeps it from being checked again on each
                              // read; m_last does not move, so the run's own next entry still
                              // fits.
                              m_readAfter = id;
                              ignore(id, nullptr);
                          }
                          read();
                      });
}

void StreamSource::take(const StreamId &id, const Shape &shape, const redisReply *fields)
{
    if (!isInRun(id, shape)) {
        ignore(id, fields);
        return;
    }
    switch (shape.kind) {
    case Kind::Start:
        beginRun(id);
        return;
    case Kind::Continuation:
        // The publisher went on above entries it had not written.
        if (shape.after.seq > m_last.seq) {
            noteGap(shape.after.seq - m_last.seq,
                    QStringLiteral("after entry %1").arg(QString::fromLatin1(m_last.text())));
        }
        // The new segment counts from its own marker: after 900-0 the next entry expected is
        // 900-1. No bytes are added and the journal goes on, unlike at a start marker.
        m_segmentMs = id.ms;
        m_last = id;
        m_afterGap = false;
        return;
    case Kind::Data:
    case Kind::Gap:
        break;
    case Kind::Foreign:
        return;
    }
    // The entry itself is not missing, hence the minus one: from 700-9 to 700-12 there are two,
    // 700-10 and 700-11.
    if (id.seq > m_last.seq + 1 && !m_afterGap) {
        noteGap(id.seq - m_last.seq - 1,
                QStringLiteral("after entry %1").arg(QString::fromLatin1(m_last.text())));
    }
    m_last = id;
    // Holds for one entry: the next one taken sets it anew, so IDs may be missing without a check
    // only directly after a gap entry.
    m_afterGap = shape.kind == Kind::Gap;
    if (m_awaitingRewrite) {
        // The wait that the stream's loss began ends here, as its start was logged.
        m_awaitingRewrite = false;
        emit reported(QtInfoMsg, QStringLiteral("source %1: the publishing relay has written the "
                                                "run again; going on from entry %2")
                                     .arg(m_url.masked(), QString::fromLatin1(id.text())));
    }
    if (shape.kind == Kind::Data) {
        // Gathered here and handed over by flush, once the reply has been worked through or a skip
        // or new run interrupts it.
        m_pending.append(shape.data);
    } else {
        ++m_gaps;
        report(QtWarningMsg, QStringLiteral("skipped"),
               QStringLiteral("source %1: the publishing relay skipped %2 bytes before entry %3")
                   .arg(m_url.masked())
                   .arg(shape.gapBytes)
                   .arg(QString::fromLatin1(id.text())));
    }
}

void StreamSource::beginRun(const StreamId &marker)
{
    // A new run is a new source: it starts a fresh journal.
    const bool first = m_runStart == StreamId{};
    // Must come before the sink's beginRun, or bytes of the old run would be counted into the new
    // run's journal.
    flush(); // the old run's last bytes first
    m_runStart = marker;
    m_segmentMs = marker.ms;
    // The marker counts as the last entry taken, so the run's first chunk is expected at sequence
    // 1. The totals of gaps and left-out entries are not reset, as they cover the source's whole
    // life.
    m_last = marker;
    m_afterGap = false;
    m_streamLost = false;
    m_awaitingRewrite = false;
    m_engine.sourceSink().beginRun();
    // One line per source at the venue, as the venue's own log has.
    emit reported(QtInfoMsg, QStringLiteral("source %1: %2 run %3 begins")
                                 .arg(m_url.masked(), first ? QStringLiteral("the stream's")
                                                            : QStringLiteral("a new"))
                                 .arg(marker.ms));
}

void StreamSource::ignore(const StreamId &id, const redisReply *fields)
{
    ++m_ignored;
    QStringList names;
    // Fields come as name, value, name, value, so a step of two picks the names; four at most keep
    // the line short. With null fields, as checkSkip passes, the list is empty.
    for (std::size_t i = 0; fields && fields->type == REDIS_REPLY_ARRAY &&
                            i + 1 < fields->elements && names.size() < 4;
         i += 2) {
        // The names can come from any writer to the stream, so they are cut and reduced to plain
        // characters before they reach the log.
        names << printable(text(fields->element[i]));
    }
    report(QtWarningMsg, QStringLiteral("ignored"),
           QStringLiteral("source %1: entry %2 (fields %3) is not one a relay writes in this run; "
                          "it is left out (%4 so far)")
               .arg(m_url.masked(), QString::fromLatin1(id.text()), names.join(QLatin1Char(',')))
               .arg(m_ignored));
}

bool StreamSource::flush(bool mayWait)
{
    if (!m_pending.isEmpty()) {
        const std::size_t kept = m_engine.sourceSink().append(
            m_pending.constData(), static_cast<std::size_t>(m_pending.size()), mayWait);
        // The sink may keep only part. That part is removed from the front and later bytes are
        // appended behind the rest, so the order holds across attempts.
        m_pending.remove(0, static_cast<qsizetype>(kept));
        // When nothing was kept there is nothing new to send on, as in a retry that still finds no
        // memory.
        if (kept > 0) {
            m_engine.sourceSink().forward();
        }
    }
    return m_pending.isEmpty();
}

void StreamSource::noteGap(std::uint64_t entries, const QString &where)
{
    // Counts occurrences, not entries: 39 entries missing in one place add one.
    ++m_gaps;
    report(QtWarningMsg, QStringLiteral("gap"),
           QStringLiteral("source %1: %2 entries %3 are no longer in the stream (%4); the "
                          "scoreboards miss them")
               .arg(m_url.masked())
               .arg(entries)
               .arg(where, m_streamLost ? QStringLiteral("lost with Redis's data")
                                        : QStringLiteral("trimmed before they could be read")));
}

BridgeFigures StreamSource::figures() const
{
    // In the same segment the distance is exact: top 700-20 and last 700-15 give 5. If the top is
    // in a later segment, only that segment is counted, marker included: 900-4 gives 5, whatever
    // remains of the older one. A top older than m_last, which happens as it is asked only now and
    // then, gives 0 and not a negative number.
    std::int64_t behind = 0;
    if (m_top.ms == m_last.ms && m_top.seq > m_last.seq) {
        behind = static_cast<std::int64_t>(m_top.seq - m_last.seq);
    } else if (m_top.ms > m_last.ms) {
        behind = static_cast<std::int64_t>(m_top.seq) + 1;
    }
    // The values are matched by position, so their order must follow that of the members of
    // BridgeFigures.
    BridgeFigures figures{QStringLiteral("source"),
                          m_url.masked(),
                          m_connection.isUp(),
                          m_runStart != StreamId{} ? QString::fromLatin1(m_last.text()) : QString(),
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
