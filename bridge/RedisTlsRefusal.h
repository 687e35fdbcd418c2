#pragma once

#include "bridge/RedisTls.h"

#include <QList>
#include <QSsl>
#include <QSslError>
#include <QString>

// Why the Redis server's certificate was refused, in words an operator can act on: an expired
// certificate with its date, a name mismatch with the names it carries, an issuer that is not
// trusted with where trust was looked for. tls: what the connection trusted; peerName: the name
// it checked; peer: whose certificate it is, in words.
QString describeTlsRefusal(const QList<QSslError> &errors, const RedisTls &tls,
                           const QString &peerName,
                           const QString &peer = QStringLiteral("the Redis server"));

// Why the Redis server ended the handshake, from the TLS alert in the socket's error text, in
// the same words: its refusal of the relay's own certificate, or of none given. Empty when the
// text names no such alert.
QString describeTlsAlert(const QString &socketError, const RedisTls &tls);

// The protocol version of a session as OpenSSL names it, such as "TLSv1.3".
QString tlsProtocolName(QSsl::SslProtocol protocol);
