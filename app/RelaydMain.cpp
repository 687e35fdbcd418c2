// tresqual-relayd: the relay as a service, with no window and nothing of a display.

#include "app/CommandLine.h"
#include "app/LogSink.h"
#include "app/RelayService.h"
#include "app/ServiceSignals.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// One line on standard error, after what the log still holds.
int endWith(LogSink &log, const QString &error)
{
    LogSink::install(nullptr);
    log.flush();
    std::fprintf(stderr, "tresqual-relayd: %s\n", error.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tresqual-relayd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRESQUAL_VERSION));
    const CommandLine commandLine =
        CommandLine::parse(CommandLine::Program::Service, QCoreApplication::arguments());
    if (!commandLine.run) {
        return commandLine.exitStatus;
    }

    // The log goes to standard error, which the system journal keeps under systemd.
    LogSink log;
    LogSink::install(&log);
    // Installed before the relay starts, so that no signal finds the process unprepared.
    ServiceSignals unixSignals;
    // The window's own settings file, unless another is named.
    RelayService service(commandLine.configFile.isEmpty()
                             ? ProfileStore(QStringLiteral("tresqual"))
                             : ProfileStore::atPath(commandLine.configFile));
    QString error;
    if (!service.start(error)) {
        return endWith(log, error);
    }
    QObject::connect(&unixSignals, &ServiceSignals::terminationRequested, &service,
                     &RelayService::stop);
    QObject::connect(&unixSignals, &ServiceSignals::reloadRequested, &service,
                     &RelayService::reload);
    QObject::connect(&service, &RelayService::stopped, &application, &QCoreApplication::quit);
    QString failure;
    QObject::connect(&service, &RelayService::failedToRun, &application, [&](const QString &text) {
        failure = text;
        QCoreApplication::exit(1);
    });
    const int status = QCoreApplication::exec();
    if (status != 0) {
        return endWith(log, failure);
    }
    LogSink::install(nullptr);
    return 0;
}
