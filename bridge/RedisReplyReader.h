#pragma once

#include <QString>

#include <hiredis/hiredis.h>

#include <cstddef>
#include <memory>

// Redis's replies read from the bytes a connection receives, through hiredis's reader (the
// protocol's codec; no parser of our own), within a bound: a reply whose bytes still waiting to
// be read, and whose objects made so far, come to more than the bound is a failure, so that a
// server, or whatever answers in its place, cannot make the relay hold more than that.
// hiredis's own maxbuf only frees the buffer once it is idle. One thread at a time.
class RedisReplyReader
{
public:
    // A reply, freed with hiredis's own call.
    struct ReplyFree
    {
        void operator()(redisReply *reply) const { freeReplyObject(reply); }
    };
    using Reply = std::unique_ptr<redisReply, ReplyFree>;

    // largestReply: bytes one reply may come to, on the wire and as objects.
    explicit RedisReplyReader(std::size_t largestReply);
    ~RedisReplyReader();
    RedisReplyReader(const RedisReplyReader &) = delete;
    RedisReplyReader &operator=(const RedisReplyReader &) = delete;

    // Takes bytes received; false with reason when they make a reply too large.
    bool feed(const char *data, std::size_t size, QString &reason);
    // The next whole reply into reply (null when more bytes are needed); false with reason when
    // the bytes are not Redis's protocol or the reply grows too large.
    bool next(Reply &reply, QString &reason);

private:
    struct ReaderFree
    {
        void operator()(redisReader *reader) const { redisReaderFree(reader); }
    };

    // hiredis's own makers of reply objects, each counting what it makes against the bound.
    static void *createString(const redisReadTask *task, char *text, std::size_t length);
    static void *createArray(const redisReadTask *task, int elements);
    static void *createInteger(const redisReadTask *task, long long value);
    static void *createNil(const redisReadTask *task);
    // Counts bytes against the reply's bound; false when they go over it.
    bool take(std::size_t bytes);
    // Bytes received and not yet read into objects.
    std::size_t unread() const;
    QString tooLarge() const;

    std::size_t m_largestReply;              // the bound, in bytes
    std::size_t m_madeForReply = 0;          // bytes of the objects made for the current reply
    bool m_overBound = false;                // a maker refused: the reply was too large
    redisReplyObjectFunctions m_functions{}; // the makers the reader calls: ours
    const redisReplyObjectFunctions *m_hiredis = nullptr; // hiredis's own, which ours call
    std::unique_ptr<redisReader, ReaderFree> m_reader;    // hiredis's reader
};
