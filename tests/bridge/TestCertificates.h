#pragma once

// Certificates for TLS to Redis, made by the openssl command in a folder of the test's own: an
// authority, a server's certificate for redis.test and 127.0.0.1 signed by it, an expired one
// with the same key, a client's signed by it, and another authority that signed none of them.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestCertificates
{
public:
    // Whether the openssl command is installed; a test skips without it.
    static bool available() { return !program().isEmpty(); }

    // Makes them all; false if a step fails.
    bool make()
    {
        const auto key = [](const char *name) {
            return QStringList{
                QStringLiteral("-newkey"),  QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                QStringLiteral("-nodes"),   QStringLiteral("-keyout"),
                QString::fromLatin1(name)};
        };
        const auto authority = [&](const char *name, const char *subject) {
            return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} +
                       key(QStringLiteral("%1.key").arg(QLatin1String(name)).toLatin1()) +
                       QStringList{QStringLiteral("-out"),
                                   QStringLiteral("%1.crt").arg(QLatin1String(name)),
                                   QStringLiteral("-days"), QStringLiteral("30"),
                                   QStringLiteral("-subj"), QString::fromLatin1(subject)});
        };
        const auto request = [&](const char *name, const char *subject) {
            return run(QStringList{QStringLiteral("req")} +
                       key(QStringLiteral("%1.key").arg(QLatin1String(name)).toLatin1()) +
                       QStringList{QStringLiteral("-out"),
                                   QStringLiteral("%1.csr").arg(QLatin1String(name)),
                                   QStringLiteral("-subj"), QString::fromLatin1(subject)});
        };
        const auto sign = [&](const char *name, const char *extensions) {
            return run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        QStringLiteral("%1.csr").arg(QLatin1String(name)), QStringLiteral("-CA"),
                        QStringLiteral("ca.crt"), QStringLiteral("-CAkey"),
                        QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-out"),
                        QStringLiteral("%1.crt").arg(QLatin1String(name)),
                        QStringLiteral("-extfile"), QString::fromLatin1(extensions)});
        };
        write("server.ext", "subjectAltName=DNS:redis.test,IP:127.0.0.1\n"
                            "extendedKeyUsage=serverAuth\n");
        write("client.ext", "extendedKeyUsage=clientAuth\n");
        // "openssl x509" takes no start date: "openssl ca" signs the expired one, from a
        // database of its own.
        write("ca.cnf", "[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\n"
                        "serial=serial.txt\ndefault_md=sha256\npolicy=any\ncopy_extensions=copy\n"
                        "unique_subject=no\n[any]\ncommonName=supplied\n");
        write("index.txt", "");
        write("serial.txt", "1000\n");
        return authority("ca", "/CN=Tresqual Test CA") &&
               authority("other-ca", "/CN=Some Other CA") && request("server", "/CN=redis.test") &&
               sign("server", "server.ext") && request("client", "/CN=venue relay") &&
               sign("client", "client.ext") &&
               run({QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"),
                    QStringLiteral("ca.cnf"), QStringLiteral("-cert"), QStringLiteral("ca.crt"),
                    QStringLiteral("-keyfile"), QStringLiteral("ca.key"), QStringLiteral("-in"),
                    QStringLiteral("server.csr"), QStringLiteral("-out"),
                    QStringLiteral("expired.crt"), QStringLiteral("-startdate"),
                    QStringLiteral("20200101000000Z"), QStringLiteral("-enddate"),
                    QStringLiteral("20200201000000Z"), QStringLiteral("-extfile"),
                    QStringLiteral("server.ext")});
    }

    // The file name's path: ca.crt, other-ca.crt, server.crt, server.key, expired.crt,
    // client.crt, client.key.
    QString path(const char *name) const { return m_folder.filePath(QLatin1String(name)); }

    // redis-server's options for a TLS port with certificate (server.crt or expired.crt);
    // clientCertificates: --tls-auth-clients yes.
    QStringList redisOptions(int tlsPort, const char *certificate, bool clientCertificates) const
    {
        return {QStringLiteral("--tls-port"),
                QString::number(tlsPort),
                QStringLiteral("--tls-cert-file"),
                path(certificate),
                QStringLiteral("--tls-key-file"),
                path("server.key"),
                QStringLiteral("--tls-ca-cert-file"),
                path("ca.crt"),
                QStringLiteral("--tls-auth-clients"),
                clientCertificates ? QStringLiteral("yes") : QStringLiteral("no")};
    }

private:
    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("openssl")); }

    bool run(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(m_folder.path());
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(program(), arguments);
        return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
               openssl.exitCode() == 0;
    }
    void write(const char *name, const char *text)
    {
        QFile file(path(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(text);
        }
    }

    QTemporaryDir m_folder;
};
