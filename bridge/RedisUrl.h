#pragma once

#include <QString>

// Where a Redis stream is: redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]/KEY, or rediss://... for
// the same over TLS (see RedisTls for what it trusts). HOST is an IPv4
// address, a name, or an IPv6 address in brackets; PORT defaults to 6379; DB is the database's
// number (default 0), a path segment of digits only before the key; KEY is the rest of the path
// and may hold further slashes. USER and PASSWORD are percent-decoded, so that any character can
// be written ('/' as %2F, '@' as %40, and in a settings file ';' as %3B and ',' as %2C, which it
// would otherwise read as a comment and a list). The password is a secret: only masked() and
// maskedText() are ever shown.
struct RedisUrl
{
    static constexpr int kDefaultPort = 6379;

    QString user;     // for AUTH with a user (Redis 6 ACLs); empty: the default user
    QString password; // empty: no AUTH
    QString host;     // a name or an address, without brackets
    int port = kDefaultPort;
    int database = 0; // SELECTed when not 0
    QString key;      // the stream's key
    bool tls = false; // rediss://: the connection is TLS, the server's certificate verified

    // Reads text; false with a one-line reason (which never holds the password) otherwise.
    static bool parse(const QString &text, RedisUrl &url, QString &reason);
    // The URL with "***" for the password: the one form to show or log.
    QString masked() const;
    // text with whatever may be a password replaced by "***", for text that may not parse: a
    // Redis URL that cannot be read is shown as its scheme and "***" alone, and any other
    // scheme://USER:PASSWORD@HOST with "***" for the password.
    static QString maskedText(const QString &text);
    // The same stream: host, port, database and key alike, whether over TLS or not.
    bool sameStream(const RedisUrl &other) const;

    bool operator==(const RedisUrl &) const = default;
};
