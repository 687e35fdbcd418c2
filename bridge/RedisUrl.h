#pragma once

#include <QString>

#include <vector>

// Where a Redis stream is: redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]/KEY, or rediss://... for
// the same over TLS (see RedisTls for what it trusts). HOST is an IPv4
// address, a name, or an IPv6 address in brackets; PORT defaults to 6379; DB is the database's
// number (default 0), a path segment of digits only before the key; KEY is the rest of the path
// and may hold further slashes. USER and PASSWORD are percent-decoded, so that any character can
// be written ('/' as %2F, '@' as %40, and in a settings file ';' as %3B and ',' as %2C, which it
// would otherwise read as a comment and a list). The password is a secret: only masked() and
// maskedText() are ever shown.
//
// A Redis that fails over is named by its sentinels instead:
// redis-sentinel://[[USER]:PASSWORD@]HOST[:PORT],HOST[:PORT].../MASTER[/DB]/KEY, or
// rediss-sentinel://... for TLS to the sentinels and the master alike. Each sentinel's PORT
// defaults to 26379; MASTER is the name the sentinels know the master by. The password is the
// master's: the sentinels are asked without one.
struct RedisUrl
{
    static constexpr int kDefaultPort = 6379;
    static constexpr int kDefaultSentinelPort = 26379;
    // Sentinels named in one URL at most: each is asked in turn.
    static constexpr std::size_t kMostSentinels = 16;

    // One sentinel's address.
    struct Node
    {
        QString host; // a name or an address, without brackets
        int port = kDefaultSentinelPort;

        bool operator==(const Node &) const = default;
    };

    QString user;     // for AUTH with a user (Redis 6 ACLs); empty: the default user
    QString password; // empty: no AUTH
    QString host;     // a name or an address, without brackets
    int port = kDefaultPort;
    int database = 0; // SELECTed when not 0
    QString key;      // the stream's key
    bool tls = false; // rediss://: the connection is TLS, the server's certificate verified
    std::vector<Node> sentinels; // redis-sentinel://: asked for the master; host is empty then
    QString master;              // the master's name at the sentinels

    bool viaSentinels() const { return !sentinels.empty(); }

    // Reads text; false with a one-line reason (which never holds the password) otherwise.
    static bool parse(const QString &text, RedisUrl &url, QString &reason);
    // The URL with "***" for the password: the one form to show or log.
    QString masked() const;
    // text with whatever may be a password replaced by "***", for text that may not parse: a
    // Redis URL that cannot be read is shown as its scheme and "***" alone, and any other
    // scheme://USER:PASSWORD@HOST with "***" for the password.
    static QString maskedText(const QString &text);
    // HOST:PORT, an IPv6 address in brackets: how a node's address is shown.
    static QString nodeText(const QString &host, int port);
    // The same stream: host, port (or sentinels and master), database and key alike, whether
    // over TLS or not.
    bool sameStream(const RedisUrl &other) const;

    bool operator==(const RedisUrl &) const = default;
};
