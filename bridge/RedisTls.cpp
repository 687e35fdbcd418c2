#include "bridge/RedisTls.h"

#include "net/UniqueFd.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kCaFile = QStringLiteral("RedisCaFile");
const QString kCertFile = QStringLiteral("RedisCertFile");
const QString kKeyFile = QStringLiteral("RedisKeyFile");

QString cannotRead(int error)
{
    return QStringLiteral("cannot be read: ") + QString::fromLocal8Bit(std::strerror(error));
}

// The whole of a regular file of at most RedisTls::kMaxFileBytes; nullopt with why otherwise.
// Opening never blocks (a pipe with no writer), and nothing the process starts inherits it.
std::optional<QByteArray> readSmallFile(const QString &path, QString &reason)
{
    const UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status
    {
    };
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) {
        reason = cannotRead(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    // One byte more than the bound tells a file that grew, or one whose size is not its length.
    QByteArray bytes(RedisTls::kMaxFileBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (status.st_size <= RedisTls::kMaxFileBytes && filled < bytes.size()) {
        const ssize_t count = ::read(fd.get(), bytes.data() + filled,
                                     static_cast<std::size_t>(bytes.size() - filled));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            reason = cannotRead(errno);
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    if (status.st_size > RedisTls::kMaxFileBytes || filled > RedisTls::kMaxFileBytes) {
        reason = QStringLiteral("larger than %1 bytes: not a certificate or key file")
                     .arg(RedisTls::kMaxFileBytes);
        return std::nullopt;
    }
    bytes.truncate(filled);
    return bytes;
}

QList<QSslCertificate> readCertificates(const QByteArray &bytes)
{
    QList<QSslCertificate> certificates = QSslCertificate::fromData(bytes, QSsl::Pem);
    if (certificates.isEmpty()) {
        certificates = QSslCertificate::fromData(bytes, QSsl::Der);
    }
    return certificates;
}

QSslKey readKey(const QByteArray &bytes)
{
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        for (const QSsl::EncodingFormat format : {QSsl::Pem, QSsl::Der}) {
            const QSslKey key(bytes, algorithm, format, QSsl::PrivateKey);
            if (!key.isNull()) {
                return key;
            }
        }
    }
    return {};
}

} // namespace

std::optional<RedisTls::Failure> RedisTls::load()
{
    authorities.clear();
    clientChain.clear();
    clientKey.reset();
    QString reason;
    if (!caFile.isEmpty()) {
        const std::optional<QByteArray> bytes = readSmallFile(caFile, reason);
        if (!bytes) {
            return Failure{kCaFile, reason};
        }
        authorities = readCertificates(*bytes);
        if (authorities.isEmpty()) {
            return Failure{kCaFile, QStringLiteral("holds no certificate (PEM or DER)")};
        }
    }
    if (certFile.isEmpty() != keyFile.isEmpty()) {
        return certFile.isEmpty()
                   ? Failure{kKeyFile, QStringLiteral("names a key without RedisCertFile")}
                   : Failure{kCertFile, QStringLiteral("names a certificate without RedisKeyFile")};
    }
    if (!certFile.isEmpty()) {
        const std::optional<QByteArray> bytes = readSmallFile(certFile, reason);
        if (!bytes) {
            return Failure{kCertFile, reason};
        }
        clientChain = readCertificates(*bytes);
        if (clientChain.isEmpty()) {
            return Failure{kCertFile, QStringLiteral("holds no certificate (PEM or DER)")};
        }
        const std::optional<QByteArray> keyBytes = readSmallFile(keyFile, reason);
        if (!keyBytes) {
            return Failure{kKeyFile, reason};
        }
        clientKey = readKey(*keyBytes);
        if (clientKey->isNull()) {
            return Failure{kKeyFile, QStringLiteral("holds no private key that can be read (PEM "
                                                    "or DER, RSA, EC or DSA, not encrypted)")};
        }
    }
    return std::nullopt;
}

QSslConfiguration RedisTls::configuration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!authorities.isEmpty()) {
        configuration.setCaCertificates(authorities);
    }
    if (!clientChain.isEmpty()) {
        configuration.setLocalCertificateChain(clientChain);
        if (clientKey) {
            configuration.setPrivateKey(*clientKey);
        }
    }
    return configuration;
}

QString RedisTls::peerName(const QString &host) const
{
    return serverName.isEmpty() ? host : serverName;
}

bool RedisTls::operator==(const RedisTls &other) const
{
    return caFile == other.caFile && certFile == other.certFile && keyFile == other.keyFile &&
           serverName == other.serverName && authorities == other.authorities &&
           clientChain == other.clientChain && clientKey == other.clientKey;
}
