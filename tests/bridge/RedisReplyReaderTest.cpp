// Redis's replies read within a bound: whole replies from bytes cut anywhere, and what a hostile
// server sends to make the relay hold more refused before it is held.

#include "bridge/RedisReplyReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::size_t kBound = 1 << 20;

TEST(RedisReplyReader, ReadsRepliesFromBytesCutAnywhere)
{
    const std::string bytes = "+PONG\r\n*2\r\n$3\r\nabc\r\n:42\r\n$-1\r\n-ERR no\r\n";
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        RedisReplyReader reader(kBound);
        QString reason;
        std::vector<int> types;
        RedisReplyReader::Reply reply;
        for (const std::string &piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
            ASSERT_TRUE(reader.feed(piece.data(), piece.size(), reason));
            while (reader.next(reply, reason) && reply) {
                types.push_back(reply->type);
                if (reply->type == REDIS_REPLY_ARRAY) {
                    ASSERT_EQ(reply->elements, 2u);
                    EXPECT_EQ(std::string(reply->element[0]->str, reply->element[0]->len), "abc");
                    EXPECT_EQ(reply->element[1]->integer, 42);
                }
            }
            ASSERT_TRUE(reason.isEmpty()) << reason.toStdString();
        }
        EXPECT_EQ(types, (std::vector<int>{REDIS_REPLY_STATUS, REDIS_REPLY_ARRAY, REDIS_REPLY_NIL,
                                           REDIS_REPLY_ERROR}));
    }
}

// Each is refused once it would go over the bound, with a reason that names it, whatever the
// pieces it comes in.
TEST(RedisReplyReader, RefusesWhatWouldGoOverTheBound)
{
    const struct
    {
        const char *name;
        std::string header; // sent first
        std::string body;   // then this, again and again
        const char *reason;
    } cases[] = {
        // A bulk string's bytes wait in the reader's buffer until all have come.
        {"a huge string", "$2000000000\r\n", std::string(64 * 1024, 'x'), "larger than 1 MiB"},
        // An array's table of elements is made whole from its header alone.
        {"a huge array's header", "*2000000000\r\n", "", "larger than 1 MiB"},
        // Many small elements, each a few bytes on the wire and an object of its own.
        {"many small elements", "*100000000\r\n", ":1\r\n", "larger than 1 MiB"},
        {"an array of long strings", "*1000\r\n", "$60000\r\n" + std::string(60000, 'x') + "\r\n",
         "larger than 1 MiB"},
        {"not Redis's protocol", "HTTP/1.1 400 Bad Request\r\n", "", "cannot be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RedisReplyReader reader(kBound);
        QString reason;
        RedisReplyReader::Reply reply;
        bool refused =
            !reader.feed(c.header.data(), c.header.size(), reason) || !reader.next(reply, reason);
        // Never more than the bound and one piece fed before the refusal.
        for (std::size_t fed = c.header.size(); !refused && fed < 2 * kBound + 65536;
             fed += c.body.size()) {
            ASSERT_FALSE(c.body.empty()) << "not refused on its header";
            refused =
                !reader.feed(c.body.data(), c.body.size(), reason) || !reader.next(reply, reason);
            ASSERT_FALSE(reply);
        }
        EXPECT_TRUE(refused);
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
    }
}

} // namespace
