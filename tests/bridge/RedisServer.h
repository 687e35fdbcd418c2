#pragma once

#include "support/Loopback.h"
#include "support/Waiting.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

// A real redis-server of the test's own on 127.0.0.1, on a free port, with its files in a
// temporary folder and an append-only file, so that it keeps its streams when it is restarted
// (unless it is started without). Stopped when the object goes.
class RedisServer
{
public:
    // Whether redis-server is installed; a test skips without it.
    static bool available() { return !program().isEmpty(); }

    RedisServer()
        : m_port(loopback::freePort())
        , m_tlsPort(loopback::freePort())
    {}
    ~RedisServer() { stop(); }

    int port() const { return m_port; }
    // The port for TLS, when started with --tls-port tlsPort() (TestCertificates's options).
    int tlsPort() const { return m_tlsPort; }
    // redis://127.0.0.1:PORT/key
    QString url(const QString &key) const
    {
        return QStringLiteral("redis://127.0.0.1:%1/%2").arg(m_port).arg(key);
    }
    // rediss://127.0.0.1:TLSPORT/key
    QString tlsUrl(const QString &key) const
    {
        return QStringLiteral("rediss://127.0.0.1:%1/%2").arg(m_tlsPort).arg(key);
    }

    // Starts it and waits until it answers; false if it does not. persistent: with its
    // append-only file, else it starts empty and keeps nothing. extra: more options, such as
    // {"--requirepass", "secret"}.
    bool start(bool persistent = true, const QStringList &extra = {})
    {
        m_process.setWorkingDirectory(m_folder.path());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(
            program(),
            QStringList{QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--bind"),
                        QStringLiteral("127.0.0.1"), QStringLiteral("--dir"), m_folder.path(),
                        QStringLiteral("--save"), QString(), QStringLiteral("--appendonly"),
                        persistent ? QStringLiteral("yes") : QStringLiteral("no"),
                        QStringLiteral("--daemonize"), QStringLiteral("no")} +
                extra);
        if (!m_process.waitForStarted()) {
            return false;
        }
        // A server that wants a password answers NOAUTH: up all the same.
        return waitFor([this] { return !command({QStringLiteral("PING")}).isEmpty(); },
                       std::chrono::seconds(10)) &&
               (!extra.isEmpty() || command({QStringLiteral("PING")}) == "PONG");
    }
    // Ends it as an operator does (SIGTERM: the append-only file is written out first).
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            resume();
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }
    // Freezes it, as a hung machine is: connections stay open, nothing is answered.
    void pause() { ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP); }
    // Ends it at once, as a machine that dies does: nothing is written out.
    void killNow()
    {
        resume();
        m_process.kill();
        m_process.waitForFinished();
    }
    void resume() { ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT); }

    // One command through redis-cli; its answer, trimmed. lastArgument, when not null, is the
    // command's last argument, given on redis-cli's input (-x), so that it may be larger than a
    // command line allows.
    QByteArray command(const QStringList &arguments, const QByteArray *lastArgument = nullptr) const
    {
        QProcess cli;
        QStringList options{QStringLiteral("-p"), QString::number(m_port)};
        if (lastArgument) {
            options << QStringLiteral("-x");
        }
        cli.start(QStandardPaths::findExecutable(QStringLiteral("redis-cli")), options + arguments);
        if (lastArgument) {
            cli.write(*lastArgument);
            cli.closeWriteChannel();
        }
        cli.waitForFinished(60000);
        return cli.readAllStandardOutput().trimmed();
    }

private:
    static QString program()
    {
        return QStandardPaths::findExecutable(QStringLiteral("redis-server"));
    }

    QTemporaryDir m_folder;
    int m_port;
    int m_tlsPort;
    QProcess m_process;
};
