#include "bridge/StreamPublisher.h"

#include "engine/RelayEngine.h"

#include <QDateTime>

#include <algorithm>

namespace {

// The stream keeps about as many entries as the journal's limit holds chunks of the largest
// size, so that it holds at most about what the journal does; never fewer than this.
constexpr std::int64_t kLargestChunkBytes = 4096;
constexpr std::int64_t kFewestEntriesKept = 100;
// The status counts the entries still to publish up to this many.
constexpr std::int64_t kEntriesCountedBehind = 1000000;

bool isNotNewerError(const redisReply *reply)
{
    return QByteArray(reply->str, static_cast<qsizetype>(reply->len)).contains("equal or smaller");
}

} // namespace

StreamPublisher::StreamPublisher(RelayEngine &engine, const RedisUrl &url, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_url(url)
    , m_connection(url)
{
    connect(&m_connection, &RedisConnection::up, this, &StreamPublisher::onUp);
    connect(&m_connection, &RedisConnection::down, this, &StreamPublisher::onDown);
}

void StreamPublisher::start()
{
    m_read = m_engine.journal().cursorForNewReader();
    m_confirmed = m_read;
    // Runs after the scoreboards were sent the same bytes: they never wait for Redis.
    connect(&m_engine, &RelayEngine::journalChanged, this, &StreamPublisher::pump);
    m_connection.open();
}

void StreamPublisher::onUp()
{
    emit reported(QtInfoMsg, QStringLiteral("publishing to %1: connected").arg(m_url.masked()));
    ++m_generation;
    // A new run must come after whatever the stream holds, this relay's earlier runs included.
    m_connection.send(
        {QByteArrayLiteral("XREVRANGE"), m_url.key.toUtf8(), QByteArrayLiteral("+"),
         QByteArrayLiteral("-"), QByteArrayLiteral("COUNT"), QByteArrayLiteral("1")},
        [this, generation = m_generation](const redisReply *reply) {
            if (!reply || generation != m_generation) {
                return;
            }
            if (reply->type != REDIS_REPLY_ARRAY) {
                m_connection.drop(QStringLiteral("%1 cannot be read as a stream").arg(m_url.key));
                return;
            }
            m_streamTop = StreamId{};
            if (reply->elements > 0 && reply->element[0]->elements > 0) {
                const redisReply *id = reply->element[0]->element[0];
                StreamId::parse(QByteArray(id->str, static_cast<qsizetype>(id->len)), m_streamTop);
            }
            m_streamTopKnown = true;
            pump();
        });
}

void StreamPublisher::onDown(const QString &reason)
{
    emit reported(QtWarningMsg,
                  QStringLiteral("publishing to %1: Redis is away (%2); the stream waits in the "
                                 "journal, trying again every %3 s")
                      .arg(m_url.masked(), reason)
                      .arg(RedisConnection::kRetryInterval.count() / 1000));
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
    if (journal.limit() <= 0 || journal.endOffset() - m_confirmed.position() <= journal.limit()) {
        return false;
    }
    const JournalCursor restart = journal.cursorForNewReader();
    const std::int64_t missed = restart.position() - m_confirmed.position();
    emit reported(QtWarningMsg,
                  QStringLiteral("publishing to %1: %2 bytes behind, more than the journal "
                                 "keeps; they are skipped, and the gap is marked in the stream")
                      .arg(m_url.masked())
                      .arg(missed));
    ++m_gaps;
    m_bytesMissed += missed;
    m_entries.clear();
    m_sent = 0;
    ++m_generation;
    m_read = restart;
    m_confirmed = restart;
    return true;
}

void StreamPublisher::pump()
{
    cutIfTooFarBehind();
    if (!m_connection.isUp() || !m_streamTopKnown) {
        return;
    }
    while (m_sent < m_entries.size() && m_sent < kEntriesInFlight) {
        send(m_sent++);
    }
    while (m_entries.size() < kEntriesInFlight) {
        if (m_bytesMissed > 0 && m_inRun) {
            m_entries.push_back(Entry{nextId(false), QByteArrayLiteral("gap"), nullptr, 0,
                                      QByteArray::number(m_bytesMissed)});
            m_bytesMissed = 0;
        } else {
            iovec slice;
            if (m_read.gather(&slice, 1) == 0) {
                break;
            }
            m_read.advance(slice.iov_len);
            // The chunk's run tells whether a new source sent it, or the same one after the
            // journal's limit started a run.
            if (m_read.clearsBeforeRun() != m_clearsRead || !m_inRun) {
                m_clearsRead = m_read.clearsBeforeRun();
                m_bytesMissed = 0;
                m_entries.push_back(Entry{nextId(true), QByteArrayLiteral("run"), nullptr, 0,
                                          QByteArrayLiteral("start")});
                send(m_sent++);
            }
            m_entries.push_back(Entry{nextId(false),
                                      QByteArrayLiteral("d"),
                                      static_cast<const char *>(slice.iov_base),
                                      static_cast<int>(slice.iov_len),
                                      {}});
        }
        send(m_sent++);
    }
}

StreamId StreamPublisher::nextId(bool newRun)
{
    if (newRun) {
        const auto now = static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
        m_last = StreamId{std::max({now, m_last.ms + 1, m_streamTop.ms + 1}), 0};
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
    return {QByteArrayLiteral("MAXLEN"), QByteArrayLiteral("~"),
            QByteArray::number(std::max(limit / kLargestChunkBytes, kFewestEntriesKept))};
}

void StreamPublisher::send(std::size_t index)
{
    const Entry &entry = m_entries[index];
    QList<QByteArray> arguments{QByteArrayLiteral("XADD"), m_url.key.toUtf8()};
    arguments << trimArguments() << entry.id.text() << entry.field
              << (entry.data ? QByteArray::fromRawData(entry.data, entry.size) : entry.value);
    m_connection.send(arguments, [this, generation = m_generation](const redisReply *reply) {
        onReply(generation, reply);
    });
}

void StreamPublisher::onReply(std::uint64_t generation, const redisReply *reply)
{
    if (!reply || generation != m_generation || m_entries.empty()) {
        return;
    }
    const Entry &entry = m_entries.front();
    if (reply->type == REDIS_REPLY_ERROR) {
        if (!isNotNewerError(reply)) {
            m_connection.drop(
                QStringLiteral("Redis refused an entry: %1")
                    .arg(QString::fromUtf8(reply->str, static_cast<qsizetype>(reply->len))));
            return;
        }
        if (!entry.maybeWritten) {
            // Not ours to have written: something else writes newer entries to the stream.
            ++m_gaps;
            emit reported(QtCriticalMsg,
                          QStringLiteral("publishing to %1: the stream holds entries newer than "
                                         "%2 that this relay did not write (another publisher "
                                         "on the same key?); the entry is skipped")
                              .arg(m_url.masked(), QString::fromLatin1(entry.id.text())));
        }
    }
    m_lastConfirmed = QString::fromLatin1(entry.id.text());
    if (entry.size > 0) {
        m_confirmed.advance(static_cast<std::size_t>(entry.size));
    }
    m_entries.pop_front();
    --m_sent;
    pump();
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
    return BridgeFigures{
        QStringLiteral("publish"), m_url.masked(), m_connection.isUp(), m_lastConfirmed, behind,
        m_connection.outages(),    m_gaps};
}
