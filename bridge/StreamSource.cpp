#include "bridge/StreamSource.h"

#include "engine/RelayEngine.h"

namespace {

QByteArray text(const redisReply *reply)
{
    return reply && reply->str ? QByteArray(reply->str, static_cast<qsizetype>(reply->len))
                               : QByteArray();
}

} // namespace

StreamSource::StreamSource(RelayEngine &engine, const RedisUrl &url, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_url(url)
    , m_connection(url)
{
    connect(&m_connection, &RedisConnection::up, this, &StreamSource::onUp);
    connect(&m_connection, &RedisConnection::down, this, &StreamSource::onDown);
}

void StreamSource::start()
{
    m_connection.open();
}

void StreamSource::onUp()
{
    emit reported(QtInfoMsg, m_hasPosition
                                 ? QStringLiteral("source %1: connected; reading on after entry %2")
                                       .arg(m_url.masked(), QString::fromLatin1(m_last.text()))
                                 : QStringLiteral("source %1: connected").arg(m_url.masked()));
    ++m_generation;
    if (m_hasPosition) {
        read();
    } else {
        findCurrentRun();
    }
}

void StreamSource::onDown(const QString &reason)
{
    emit reported(QtWarningMsg,
                  QStringLiteral("source %1: Redis is away (%2); trying again every %3 s")
                      .arg(m_url.masked(), reason)
                      .arg(RedisConnection::kRetryInterval.count() / 1000));
    ++m_generation;
}

void StreamSource::findCurrentRun()
{
    m_connection.send({QByteArrayLiteral("XREVRANGE"), m_url.key.toUtf8(), QByteArrayLiteral("+"),
                       QByteArrayLiteral("-"), QByteArrayLiteral("COUNT"), QByteArrayLiteral("1")},
                      [this, generation = m_generation](const redisReply *reply) {
                          if (!reply || generation != m_generation) {
                              return;
                          }
                          if (reply->type != REDIS_REPLY_ARRAY) {
                              m_connection.drop(
                                  QStringLiteral("%1 cannot be read as a stream").arg(m_url.key));
                              return;
                          }
                          // The run's entries share the newest one's time; its marker is
                          // MS-0, and reading after it gives the run's first chunk on.
                          StreamId top;
                          if (reply->elements > 0 && reply->element[0]->elements > 0) {
                              StreamId::parse(text(reply->element[0]->element[0]), top);
                          }
                          m_last = StreamId{top.ms, 0};
                          m_hasPosition = true;
                          read();
                      });
}

void StreamSource::read()
{
    askTop();
    m_connection.send(
        {QByteArrayLiteral("XREAD"), QByteArrayLiteral("COUNT"),
         QByteArray::number(kEntriesPerRead), QByteArrayLiteral("BLOCK"),
         QByteArray::number(kBlock.count()), QByteArrayLiteral("STREAMS"), m_url.key.toUtf8(),
         m_last.text()},
        [this, generation = m_generation](const redisReply *reply) {
            if (reply && generation == m_generation) {
                onEntries(reply);
            }
        },
        kBlock);
}

void StreamSource::askTop()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_topAsked < std::chrono::seconds(1)) {
        return;
    }
    m_topAsked = now;
    m_connection.send({QByteArrayLiteral("XREVRANGE"), m_url.key.toUtf8(), QByteArrayLiteral("+"),
                       QByteArrayLiteral("-"), QByteArrayLiteral("COUNT"), QByteArrayLiteral("1")},
                      [this](const redisReply *reply) {
                          if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements > 0 &&
                              reply->element[0]->elements > 0) {
                              StreamId::parse(text(reply->element[0]->element[0]), m_top);
                          }
                      });
}

void StreamSource::onEntries(const redisReply *reply)
{
    if (reply->type == REDIS_REPLY_ERROR) {
        m_connection.drop(
            QStringLiteral("Redis refused the read: %1").arg(QString::fromUtf8(text(reply))));
        return;
    }
    // Nil: nothing new within the block time.
    if (reply->type == REDIS_REPLY_ARRAY && reply->elements > 0) {
        const redisReply *stream = reply->element[0];
        const redisReply *entries = stream->elements > 1 ? stream->element[1] : nullptr;
        for (std::size_t i = 0; entries && i < entries->elements; ++i) {
            const redisReply *entry = entries->element[i];
            StreamId id;
            if (entry->elements < 2 || !StreamId::parse(text(entry->element[0]), id)) {
                continue;
            }
            take(id, entry->element[1]);
        }
    }
    flush();
    read();
}

void StreamSource::take(const StreamId &id, const redisReply *fields)
{
    if (id.ms != m_runMs) {
        // A new run is a new source: its first entry starts a fresh journal.
        const bool first = m_runMs == 0;
        flush(); // the old run's last bytes first
        m_runMs = id.ms;
        m_engine.BeginBridgedRun(m_url.masked());
        emit reported(QtInfoMsg, QStringLiteral("source %1: %2 run %3 begins")
                                     .arg(m_url.masked(), first ? QStringLiteral("the stream's")
                                                                : QStringLiteral("a new"))
                                     .arg(id.ms));
        if (id.seq > 1) {
            noteGap(id.seq - 1, QStringLiteral("at the run's beginning"));
        }
    } else if (id.seq > m_last.seq + 1) {
        noteGap(id.seq - m_last.seq - 1,
                QStringLiteral("after entry %1").arg(QString::fromLatin1(m_last.text())));
    }
    m_last = id;
    for (std::size_t i = 0; fields && i + 1 < fields->elements; i += 2) {
        const QByteArray name = text(fields->element[i]);
        const redisReply *value = fields->element[i + 1];
        if (name == "d") {
            m_pending.append(value->str, static_cast<qsizetype>(value->len));
        } else if (name == "gap") {
            ++m_gaps;
            emit reported(QtWarningMsg,
                          QStringLiteral("source %1: the publishing relay skipped %2 bytes "
                                         "before entry %3")
                              .arg(m_url.masked(), QString::fromUtf8(text(value)),
                                   QString::fromLatin1(id.text())));
        }
    }
}

void StreamSource::flush()
{
    if (!m_pending.isEmpty()) {
        m_engine.AppendBridgedBytes(m_pending.constData(),
                                    static_cast<std::size_t>(m_pending.size()));
        m_pending.clear();
    }
}

void StreamSource::noteGap(std::uint64_t entries, const QString &where)
{
    ++m_gaps;
    emit reported(QtWarningMsg,
                  QStringLiteral("source %1: %2 entries %3 are no longer in the stream (trimmed "
                                 "before they could be read); the scoreboards miss them")
                      .arg(m_url.masked())
                      .arg(entries)
                      .arg(where));
}

BridgeFigures StreamSource::figures() const
{
    std::int64_t behind = 0;
    if (m_top.ms == m_last.ms && m_top.seq > m_last.seq) {
        behind = static_cast<std::int64_t>(m_top.seq - m_last.seq);
    } else if (m_top.ms > m_last.ms) {
        behind = static_cast<std::int64_t>(m_top.seq) + 1;
    }
    return BridgeFigures{QStringLiteral("source"),
                         m_url.masked(),
                         m_connection.isUp(),
                         m_runMs ? QString::fromLatin1(m_last.text()) : QString(),
                         behind,
                         m_connection.outages(),
                         m_gaps};
}
