#pragma once

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <optional>

// TLS to Redis (rediss://) as the settings ask for it: whom to trust (RedisCaFile; none named:
// the system's trust store), the client's own certificate and key when Redis asks for one
// (RedisCertFile, RedisKeyFile), and the name the server's certificate must carry
// (RedisServerName; empty: the URL's host). The files are read by load(), once per reading of
// the settings, so that a renewed certificate is taken at the next reading. The key is a secret:
// nothing of it is ever shown. Any thread; the configuration is used on the engine's.
struct RedisTls
{
    // No certificate or key file is larger; more is a wrong file.
    static constexpr qint64 kMaxFileBytes = 1 << 20;

    QString caFile;     // RedisCaFile; empty: the system's trust store
    QString certFile;   // RedisCertFile; empty: no client certificate
    QString keyFile;    // RedisKeyFile: the client certificate's key, with certFile
    QString serverName; // RedisServerName; empty: the URL's host

    QList<QSslCertificate> authorities; // read from caFile
    QList<QSslCertificate> clientChain; // read from certFile: the client's certificate first
    // Read from keyFile; none before. Not made without one: even an empty key loads the TLS
    // library, which a relay without TLS then holds in its memory for nothing.
    std::optional<QSslKey> clientKey;

    // A file that cannot be used: the setting's key, and why (one line, nothing of the file).
    struct Failure
    {
        QString key;
        QString reason;
    };

    // Reads the files that are named; the first that cannot be used otherwise.
    std::optional<Failure> load();
    // For a connection to host: trust, client certificate, verification of the peer.
    QSslConfiguration configuration() const;
    // The name the server's certificate must carry, for a connection to host.
    QString peerName(const QString &host) const;
    // The same files, read to the same contents.
    bool operator==(const RedisTls &other) const;
};

// The TLS session with Redis, for the status page and the metrics: its protocol while it lasts,
// and the server certificate last seen, in a session or refused.
struct RedisTlsSession
{
    QString protocol;     // such as "TLSv1.3"; empty: no session now
    QString peerSubject;  // the server certificate's subject, as one line
    QDateTime peerExpiry; // when it expires; invalid: no session yet
};
