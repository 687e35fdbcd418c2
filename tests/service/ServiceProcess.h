#pragma once

#include "support/Waiting.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

// tresqual-relayd run as a child process with its settings in a file of the test's own, and
// a home of its own, so that nothing of the user's is read.
class ServiceProcess
{
public:
    ServiceProcess()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + "/config");
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Not systemd's child, whatever ran the tests: a test sets these itself.
        for (const char *name :
             {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        m_process.setProcessEnvironment(environment);
    }
    ~ServiceProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QString settingsPath() const { return m_home.filePath(QStringLiteral("tresqual.conf")); }
    // Writes the settings file: "[Settings]" and the given lines.
    // Without a status page, unless the lines ask for one: services that run side by side
    // would otherwise all reach for the same default port.
    void writeSettings(QStringList lines) const
    {
        if (lines.filter(QStringLiteral("StatusListen=")).isEmpty()) {
            lines << QStringLiteral("StatusListen=");
        }
        QFile file(settingsPath());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(("[Settings]\n" + lines.join(u'\n') + u'\n').toUtf8());
    }

    // Sets a variable of its environment; before start().
    void setEnvironmentValue(const QString &name, const QString &value)
    {
        QProcessEnvironment environment = m_process.processEnvironment();
        environment.insert(name, value);
        m_process.setProcessEnvironment(environment);
    }
    // Sends its standard error to the file path instead of a pipe, as systemd gives it the
    // journal's stream; before start(). log() then reads the file.
    void sendStandardErrorTo(const QString &path)
    {
        m_errorFile = path;
        m_process.setStandardErrorFile(path);
    }

    void start(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(TRESQUAL_RELAYD_EXECUTABLE), arguments);
        m_process.waitForStarted();
    }
    // Starts it with a limit on open files, soft and hard, that it cannot raise.
    void startWithOpenFileLimit(int limit, const QStringList &arguments)
    {
        m_process.start(QStringLiteral("prlimit"),
                        QStringList{QStringLiteral("--nofile=%1:%1").arg(limit),
                                    QStringLiteral("--"),
                                    QStringLiteral(TRESQUAL_RELAYD_EXECUTABLE)} +
                            arguments);
        m_process.waitForStarted();
    }
    // Starts it in a mount namespace of its own where hostsFile stands in for /etc/hosts, so
    // that the names it looks up are the test's; a test rewrites the file in place (the same
    // inode) to change them. Needs the right to make a namespace (root): see canUseOwnHosts().
    void startWithHosts(const QString &hostsFile, const QStringList &arguments)
    {
        m_process.start(QStringLiteral("unshare"),
                        QStringList{QStringLiteral("-m"), QStringLiteral("sh"),
                                    QStringLiteral("-c"),
                                    QStringLiteral("mount --bind \"$0\" /etc/hosts && exec "
                                                   "\"$@\""),
                                    hostsFile, QStringLiteral(TRESQUAL_RELAYD_EXECUTABLE)} +
                            arguments);
        m_process.waitForStarted();
    }
    // Whether this machine lets startWithHosts() give a process hosts of its own.
    static bool canUseOwnHosts()
    {
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
                    {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount --bind /etc/hosts /etc/hosts")});
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Runs the event loop until the process has ended; false if it has not by then.
    bool waitForExit()
    {
        return waitFor([this] { return m_process.state() == QProcess::NotRunning; },
                       std::chrono::seconds(20));
    }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

    // Everything it has written to standard error so far.
    QString log()
    {
        if (!m_errorFile.isEmpty()) {
            QFile file(m_errorFile);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }
    // Waits until a line of the log matches pattern.
    bool waitForLine(const QString &pattern,
                     std::chrono::milliseconds deadline = std::chrono::seconds(20))
    {
        const QRegularExpression expression(QStringLiteral("(?m)^\\S+ ") + pattern + u'$');
        return waitFor([&] { return expression.match(log()).hasMatch(); }, deadline);
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QString m_log;
    QString m_errorFile; // where standard error goes, if not to a pipe
};
