#include "bridge/RedisReplyReader.h"

namespace {

// What one reply object costs beyond its payload, roughly: the object and its allocation.
constexpr std::size_t kObjectBytes = sizeof(redisReply) + 16;

RedisReplyReader *readerOf(const redisReadTask *task)
{
    return static_cast<RedisReplyReader *>(task->privdata);
}

} // namespace

RedisReplyReader::RedisReplyReader(std::size_t largestReply)
    : m_largestReply(largestReply)
    , m_reader(redisReaderCreate())
{
    if (!m_reader) {
        return; // out of memory: next() says so
    }
    // The reader keeps calling through its fn pointer until it is freed: m_functions lives
    // as long as m_reader.
    m_hiredis = m_reader->fn;
    m_functions = *m_hiredis;
    m_functions.createString = &RedisReplyReader::createString;
    m_functions.createArray = &RedisReplyReader::createArray;
    m_functions.createInteger = &RedisReplyReader::createInteger;
    m_functions.createNil = &RedisReplyReader::createNil;
    m_reader->fn = &m_functions;
    m_reader->privdata = this;
}

RedisReplyReader::~RedisReplyReader() = default;

bool RedisReplyReader::feed(const char *data, std::size_t size, QString &reason)
{
    if (!m_reader) {
        reason = QStringLiteral("no memory for Redis's replies");
        return false;
    }
    if (redisReaderFeed(m_reader.get(), data, size) != REDIS_OK) {
        reason = QStringLiteral("Redis's reply cannot be read: %1")
                     .arg(QString::fromLatin1(m_reader->errstr));
        return false;
    }
    return true;
}

bool RedisReplyReader::next(Reply &reply, QString &reason)
{
    reply.reset();
    if (!m_reader) {
        reason = QStringLiteral("no memory for Redis's replies");
        return false;
    }
    void *made = nullptr;
    if (redisReaderGetReply(m_reader.get(), &made) != REDIS_OK) {
        reason = m_overBound ? tooLarge()
                             : QStringLiteral("Redis's reply cannot be read: %1")
                                   .arg(QString::fromLatin1(m_reader->errstr));
        return false;
    }
    if (made) {
        reply.reset(static_cast<redisReply *>(made));
        m_madeForReply = 0;
        return true;
    }
    // A bulk string's bytes wait in the buffer until the whole string is there.
    if (unread() + m_madeForReply > m_largestReply) {
        reason = tooLarge();
        return false;
    }
    return true;
}

std::size_t RedisReplyReader::unread() const
{
    return m_reader->len - m_reader->pos;
}

QString RedisReplyReader::tooLarge() const
{
    return QStringLiteral("Redis sent a reply larger than %1 MiB, more than any the relay asks "
                          "for: not taken")
        .arg(m_largestReply >> 20);
}

bool RedisReplyReader::take(std::size_t bytes)
{
    m_madeForReply += bytes;
    m_overBound = m_overBound || m_madeForReply > m_largestReply;
    return !m_overBound;
}

// A maker that returns null fails the reader (as out of memory); next() tells the real cause.
void *RedisReplyReader::createString(const redisReadTask *task, char *text, std::size_t length)
{
    RedisReplyReader *self = readerOf(task);
    return self->take(kObjectBytes + length) ? self->m_hiredis->createString(task, text, length)
                                             : nullptr;
}

void *RedisReplyReader::createArray(const redisReadTask *task, int elements)
{
    RedisReplyReader *self = readerOf(task);
    const std::size_t count = elements > 0 ? static_cast<std::size_t>(elements) : 0;
    // The element table is allocated whole, before any element arrives.
    return self->take(kObjectBytes + count * sizeof(redisReply *))
               ? self->m_hiredis->createArray(task, elements)
               : nullptr;
}

void *RedisReplyReader::createInteger(const redisReadTask *task, long long value)
{
    RedisReplyReader *self = readerOf(task);
    return self->take(kObjectBytes) ? self->m_hiredis->createInteger(task, value) : nullptr;
}

void *RedisReplyReader::createNil(const redisReadTask *task)
{
    RedisReplyReader *self = readerOf(task);
    return self->take(kObjectBytes) ? self->m_hiredis->createNil(task) : nullptr;
}
