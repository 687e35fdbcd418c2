// The redis:// and redis-sentinel:// URLs of PublishTo and SourceFrom: what they name, what is
// refused, and that the password never shows.

#include "bridge/RedisUrl.h"

#include <gtest/gtest.h>

namespace {

struct GoodUrl
{
    const char *text;
    const char *user;
    const char *password;
    const char *host;
    int port;
    int database;
    const char *key;
    const char *masked;
    bool tls;
};

TEST(RedisUrl, ReadsEveryForm)
{
    const GoodUrl cases[] = {
        {"redis://10.0.0.5/scores", "", "", "10.0.0.5", 6379, 0, "scores",
         "redis://10.0.0.5:6379/scores", false},
        {"redis://10.0.0.5:7000/scores", "", "", "10.0.0.5", 7000, 0, "scores",
         "redis://10.0.0.5:7000/scores", false},
        {"redis://:s3cret@redis.example.org:6380/3/league:finals", "", "s3cret",
         "redis.example.org", 6380, 3, "league:finals",
         "redis://:***@redis.example.org:6380/3/league:finals", false},
        {"redis://relay:p%40ss%2Fword@[::1]:6379/0/venue/hall-2", "relay", "p@ss/word", "::1", 6379,
         0, "venue/hall-2", "redis://relay:***@[::1]:6379/venue/hall-2", false},
        // A key of digits alone is a key: a database needs a key after it.
        {"  redis://127.0.0.1:6379/42  ", "", "", "127.0.0.1", 6379, 0, "42",
         "redis://127.0.0.1:6379/42", false},
        // A key that begins with digits and a slash is shown after its database, even 0, so
        // that the masked form names the same stream.
        {"redis://10.0.0.5/0/7/scores", "", "", "10.0.0.5", 6379, 0, "7/scores",
         "redis://10.0.0.5:6379/0/7/scores", false},
        // TLS: the same forms after rediss://.
        {"rediss://:s3cret@redis.example.net/venue:scores", "", "s3cret", "redis.example.net", 6379,
         0, "venue:scores", "rediss://:***@redis.example.net:6379/venue:scores", true},
        {"rediss://[2001:db8::5]:6380/1/k", "", "", "2001:db8::5", 6380, 1, "k",
         "rediss://[2001:db8::5]:6380/1/k", true},
    };
    for (const GoodUrl &c : cases) {
        SCOPED_TRACE(c.text);
        RedisUrl url;
        QString reason;
        ASSERT_TRUE(RedisUrl::parse(QString::fromUtf8(c.text), url, reason))
            << reason.toStdString();
        EXPECT_EQ(url.user, QString::fromUtf8(c.user));
        EXPECT_EQ(url.password, QString::fromUtf8(c.password));
        EXPECT_EQ(url.host, QString::fromUtf8(c.host));
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.database, c.database);
        EXPECT_EQ(url.key, QString::fromUtf8(c.key));
        EXPECT_EQ(url.masked(), QString::fromUtf8(c.masked));
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_FALSE(url.viaSentinels());
    }
}

TEST(RedisUrl, ReadsSentinelsAndTheMastersName)
{
    using Node = RedisUrl::Node;
    const struct
    {
        const char *text;
        std::vector<Node> sentinels;
        const char *master;
        int database;
        const char *key;
        const char *masked;
        bool tls;
    } cases[] = {
        {"redis-sentinel://10.0.0.5,10.0.0.6:26380,[::1]/mymaster/scores",
         {{"10.0.0.5", 26379}, {"10.0.0.6", 26380}, {"::1", 26379}},
         "mymaster",
         0,
         "scores",
         "redis-sentinel://10.0.0.5:26379,10.0.0.6:26380,[::1]:26379/mymaster/scores",
         false},
        {"rediss-sentinel://relay:s3cret@s1.example.org:26379/league-1/2/venue/hall",
         {{"s1.example.org", 26379}},
         "league-1",
         2,
         "venue/hall",
         "rediss-sentinel://relay:***@s1.example.org:26379/league-1/2/venue/hall",
         true},
        // As for one Redis, a key whose first segment is digits shows its database.
        {"redis-sentinel://:s3cret@h/m/0/7/k",
         {{"h", 26379}},
         "m",
         0,
         "7/k",
         "redis-sentinel://:***@h:26379/m/0/7/k",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        RedisUrl url;
        QString reason;
        ASSERT_TRUE(RedisUrl::parse(QString::fromUtf8(c.text), url, reason))
            << reason.toStdString();
        EXPECT_TRUE(url.viaSentinels());
        EXPECT_EQ(url.sentinels, c.sentinels);
        EXPECT_EQ(url.master, QString::fromUtf8(c.master));
        EXPECT_EQ(url.database, c.database);
        EXPECT_EQ(url.key, QString::fromUtf8(c.key));
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.masked(), QString::fromUtf8(c.masked));
        EXPECT_EQ(RedisUrl::maskedText(QString::fromUtf8(c.text)), QString::fromUtf8(c.masked));
        RedisUrl again;
        ASSERT_TRUE(RedisUrl::parse(url.masked(), again, reason));
        EXPECT_TRUE(again.sameStream(url));
    }
    // The same sentinels, master and key are the same stream; another master or one Redis is not.
    RedisUrl a;
    RedisUrl b;
    RedisUrl c;
    RedisUrl d;
    QString reason;
    ASSERT_TRUE(RedisUrl::parse(QStringLiteral("redis-sentinel://H:1,h2:2/m/k"), a, reason));
    ASSERT_TRUE(RedisUrl::parse(QStringLiteral("rediss-sentinel://:p@h:1,h2:2/m/k"), b, reason));
    ASSERT_TRUE(RedisUrl::parse(QStringLiteral("redis-sentinel://h:1,h2:2/n/k"), c, reason));
    ASSERT_TRUE(RedisUrl::parse(QStringLiteral("redis://h:1/k"), d, reason));
    EXPECT_TRUE(a.sameStream(b));
    EXPECT_FALSE(a.sameStream(c));
    EXPECT_FALSE(a.sameStream(d));
    EXPECT_FALSE(d.sameStream(a));
}

TEST(RedisUrl, RefusesWhatItCannotUseWithoutShowingThePassword)
{
    const struct
    {
        const char *text;
        const char *reason;
    } cases[] = {
        {"http://10.0.0.5/scores", "not a redis:// or rediss:// URL"},
        {"redisss://10.0.0.5/scores", "not a redis:// or rediss:// URL"},
        {"rediss://:topsecret@10.0.0.5", "no stream key"},
        {"redis://10.0.0.5", "no stream key"},
        {"redis://10.0.0.5:6379/", "no stream key"},
        {"redis://10.0.0.5:6379/2/", "no stream key"},
        {"redis://:topsecret@10.0.0.5:0/k", "the port must be"},
        {"redis://:topsecret@10.0.0.5:65536/k", "the port must be"},
        {"redis://:topsecret@10.0.0.5:port/k", "the port must be"},
        {"redis://:topsecret@10.0.0.5:/k", "the port must be"},
        {"redis://topsecret@10.0.0.5/k", "USER:PASSWORD"},
        {"redis://user:@10.0.0.5/k", "the password after ':' is empty"},
        {"redis://:topsecret@/k", "no host"},
        {"redis://[::1/k", "must end with ']'"},
        {"redis://10.0.0.5/123456/k", "the database must be"},
        {"redis://10.0.0.5/bad key", "no spaces"},
        {"redis://topsecret#10.0.0.5/k", "the host may hold only"},
        {"redis://user:topsecret#10.0.0.5/k", "the port must be"},
        {"redis-sentinel://:topsecret@10.0.0.5/k", "no master's name"},
        {"redis-sentinel://:topsecret@10.0.0.5//k", "no master's name"},
        {"redis-sentinel://:topsecret@10.0.0.5/my master/k", "no master's name"},
        {"redis-sentinel://:topsecret@10.0.0.5/m/", "no stream key"},
        {"redis-sentinel://:topsecret@10.0.0.5,/m/k", "sentinel 2: no host"},
        {"redis-sentinel://:topsecret@h,h:0/m/k", "sentinel 2: the port must be"},
        {"rediss-sentinel://topsecret#h/m/k", "sentinel 1: the host may hold only"},
        {"redis-sentinel://a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q/m/k", "at most 16 sentinels"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        RedisUrl url;
        QString reason;
        EXPECT_FALSE(RedisUrl::parse(QString::fromUtf8(c.text), url, reason));
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
        EXPECT_FALSE(reason.contains(QStringLiteral("topsecret")));
        EXPECT_FALSE(
            RedisUrl::maskedText(QString::fromUtf8(c.text)).contains(QStringLiteral("topsecret")));
    }
}

// Any text may be shown masked: a Redis URL that does not parse keeps nothing but its scheme,
// and any other URL with credentials loses its password.
TEST(RedisUrl, MasksWhateverMayBeAPasswordInAnyText)
{
    const struct
    {
        const char *text;
        const char *masked;
    } cases[] = {
        {"redis://user:s3cret@host/k", "redis://user:***@host:6379/k"},
        {"redis://:s3@cret@host/k", "redis://:***@host:6379/k"},
        {"redis://host/k", "redis://host:6379/k"},
        {"redis://:s3cret@host:x/k", "redis://***"},
        {"redis://s3cret@host/k", "redis://***"},
        {"redis://:s3cret#10.0.0.5/k", "redis://***"},
        {"redis://s3cret#10.0.0.5/k", "redis://***"},
        {"redis://:s3c", "redis://***"}, // cut short at a ';' by the settings file
        {"redis://:s3c, ret@host/k, redis://:s3cret@host/j", "redis://***"},
        // What reads as its key holds a further URL, password and all.
        {"redis://:a@host/k@host/kSourceFrom=redis://:s3cret@host/k", "redis://***"},
        {"REDIS://:s3cret@host/k", "REDIS://***"},
        {"rediss://:s3cret@host/k", "rediss://:***@host:6379/k"},
        {"rediss://:s3cret#host/k", "rediss://***"},
        {"@ByteArray(redis://:s3cret@host/k)", "@ByteArray(redis://***"},
        // A ':' before the "://" may begin a password there.
        {"r/d:e/s3cret@HOST:6379/0/[[=redis://:a@h/k", "r/d:***@h/k"},
        {"x:s3cret@y http://host/", "x:***@y http://host/"},
        {"http://user:s3cret@example.org/x", "http://user:***@example.org/x"},
        {"amqp://:s3cret@host", "amqp://:***@host"},
        {"http://:a@h, http://:s3cret@h2", "http://:***@h2"},
        {"http://user:s3cret#example.org/x", "http://user:***"},
        {":s3cret@10.0.0.5/k", ":***@10.0.0.5/k"},
        {"http://example.org:8080/x", "http://example.org:8080/x"},
        {"10.1.2.0/24, 192.168.1.7", "10.1.2.0/24, 192.168.1.7"},
        {"@ByteArray(10.9.9.9)", "@ByteArray(10.9.9.9)"},
        {"redis-sentinel://:s3cret#h1,h2/m/k", "redis-sentinel://***"},
        {"rediss-sentinel://:s3cret@h1,h2", "rediss-sentinel://***"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RedisUrl::maskedText(QString::fromUtf8(c.text)), QString::fromUtf8(c.masked))
            << c.text;
    }
}

} // namespace
