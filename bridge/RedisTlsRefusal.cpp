#include "bridge/RedisTlsRefusal.h"

#include <QSsl>
#include <QSslCertificate>
#include <QStringList>

namespace {

// The names a certificate is for: its DNS and IP subject alternative names, else its common
// name.
QString namesOf(const QSslCertificate &certificate)
{
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it) {
        if (it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry) {
            names << it.value();
        }
    }
    if (names.isEmpty()) {
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    }
    return names.isEmpty() ? QStringLiteral("no name") : names.join(QStringLiteral(", "));
}

QString day(const QDateTime &when)
{
    return when.toUTC().toString(Qt::ISODate);
}

} // namespace

QString describeTlsRefusal(const QList<QSslError> &errors, const RedisTls &tls,
                           const QString &peerName, const QString &peer)
{
    QStringList causes;
    // Each cause begins with whose certificate it is.
    const QString whose = peer + QStringLiteral("'s certificate ");
    const auto add = [&causes, &whose](const QString &cause) {
        if (!causes.contains(whose + cause)) {
            causes << whose + cause;
        }
    };
    for (const QSslError &error : errors) {
        const QSslCertificate certificate = error.certificate();
        switch (error.error()) {
        case QSslError::CertificateExpired:
            add(QStringLiteral("has expired (on %1)").arg(day(certificate.expiryDate())));
            break;
        case QSslError::CertificateNotYetValid:
            add(QStringLiteral("is not valid before %1 (is the clock right?)")
                    .arg(day(certificate.effectiveDate())));
            break;
        case QSslError::HostNameMismatch:
            add(QStringLiteral("is for %1, not %2 (RedisServerName names the one to check)")
                    .arg(namesOf(certificate), peerName));
            break;
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
        case QSslError::CertificateSignatureFailed:
            add(QStringLiteral("is not signed by a trusted authority (%1)")
                    .arg(tls.caFile.isEmpty()
                             ? QStringLiteral("the system's trust store; RedisCaFile names "
                                              "another")
                             : QStringLiteral("RedisCaFile %1").arg(tls.caFile)));
            break;
        default:
            add(QStringLiteral("is refused: %1").arg(error.errorString()));
            break;
        }
    }
    return causes.join(QStringLiteral("; "));
}

QString describeTlsAlert(const QString &socketError, const RedisTls &tls)
{
    const QString given = tls.certFile.isEmpty()
                              ? QStringLiteral("RedisCertFile and RedisKeyFile name none")
                              : QStringLiteral("RedisCertFile %1").arg(tls.certFile);
    // OpenSSL's names of the alerts a server sends about the client's certificate.
    if (socketError.contains(QLatin1String("alert certificate required")) ||
        socketError.contains(QLatin1String("alert handshake failure"))) {
        return QStringLiteral("the Redis server asks for the relay's certificate "
                              "(tls-auth-clients), and did not take the one given (%1)")
            .arg(given);
    }
    if (socketError.contains(QLatin1String("alert unknown ca")) ||
        socketError.contains(QLatin1String("alert bad certificate")) ||
        socketError.contains(QLatin1String("alert certificate expired")) ||
        socketError.contains(QLatin1String("alert certificate unknown"))) {
        return QStringLiteral("the Redis server refused the relay's certificate (%1): %2")
            .arg(given, socketError);
    }
    return {};
}

QString tlsProtocolName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLSv1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLSv1.3");
    default:
        return QStringLiteral("TLS");
    }
}
