// tresqual-relayd: the relay as a service, with no window and nothing of a display.

#include "log/EventLog.h"
#include "log/LogSink.h"
#include "net/DescriptorReserve.h"
#include "service/CheckUser.h"
#include "service/RelayService.h"
#include "service/ServiceSettings.h"
#include "service/ServiceSignals.h"
#include "settings/CommandLine.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

// The exit status for settings that cannot be used (EX_CONFIG of sysexits.h).
constexpr int kBadSettings = 78;

void printLine(std::FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
}

// Checks the settings file without starting anything: every mistake and warning on standard
// error, each after the file and its line, and what the relay would do on standard output,
// with whom it was checked as (said).
int checkSettings(const ProfileStore &file, const QString &said)
{
    const ServiceSettings settings = ServiceSettings::read(file, RelayService::kSlotCount);
    // Mistakes and warnings together in the order of the file's lines (each list is); a
    // warning leaves the exit status as it is: the settings can be used.
    auto problem = settings.problems.begin();
    auto warning = settings.warnings.begin();
    while (problem != settings.problems.end() || warning != settings.warnings.end()) {
        const bool mistakeFirst =
            warning == settings.warnings.end() ||
            (problem != settings.problems.end() && problem->order() <= warning->order());
        printLine(stderr,
                  QStringLiteral("tresqual-relayd: ") +
                      (mistakeFirst ? (problem++)->at(file.filePath())
                                    : (warning++)->at(file.filePath(), QStringLiteral("warning"))));
    }
    if (!settings.problems.empty()) {
        return kBadSettings;
    }
    printLine(stdout, QStringLiteral("%1: settings OK").arg(file.filePath()));
    if (!said.isEmpty()) {
        printLine(stdout, QStringLiteral("  ") + said);
    }
    for (const QString &line : settings.describe()) {
        printLine(stdout, QStringLiteral("  ") + line);
    }
    return 0;
}

// Each line on standard error, after what the log still holds.
int endWith(const QStringList &errors, int status)
{
    // Uninstalling flushes, within the log's own bound: what cannot be written by then is
    // dropped, and the errors below are still tried.
    LogSink::install(nullptr);
    for (const QString &error : errors) {
        printLine(stderr, QStringLiteral("tresqual-relayd: ") + error);
    }
    return status;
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
    // The window's own settings file, unless another is named.
    ProfileStore file = commandLine.configFile.isEmpty()
                            ? ProfileStore(QStringLiteral("tresqual"))
                            : ProfileStore::atPath(commandLine.configFile);
    if (commandLine.checkConfig) {
        const CheckUser::Choice choice = CheckUser::choose(commandLine.checkUser);
        if (!choice.error.isEmpty()) {
            printLine(stderr, QStringLiteral("tresqual-relayd: ") + choice.error);
            return 2;
        }
        if (choice.user.isEmpty()) {
            return checkSettings(file, choice.said);
        }
        QString error;
        const int status = CheckUser::runAs(
            choice.user, [&] { return checkSettings(file, choice.said); }, error);
        if (!error.isEmpty()) {
            printLine(stderr, QStringLiteral("tresqual-relayd: ") + error);
        }
        return status;
    }

    // The log goes to standard error, which the system journal keeps under systemd.
    LogSink log;
    LogSink::install(&log);
    if (const int code = DescriptorReserve::raiseSoftLimit()) {
        EventLog::record(EventLog::Priority::Warning,
                         QStringLiteral("cannot raise the limit on open files: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(code))));
    }
    // Installed before the relay starts, so that no signal finds the process unprepared.
    ServiceSignals unixSignals;
    // Read here for the place of each mistake and for the warnings, which the log keeps; the
    // service reads the file again as it starts.
    const ServiceSettings settings = ServiceSettings::read(file, RelayService::kSlotCount);
    if (!settings.problems.empty()) {
        QStringList mistakes;
        for (const SettingsProblem &problem : settings.problems) {
            mistakes << problem.at(file.filePath());
        }
        return endWith(mistakes, kBadSettings);
    }
    for (const SettingsProblem &warning : settings.warnings) {
        EventLog::record(EventLog::Priority::Warning,
                         QStringLiteral("settings file ") + warning.at(file.filePath()));
    }
    RelayService service(std::move(file));
    QStringList errors;
    switch (service.start(errors)) {
    case RelayService::StartResult::Started:
        break;
    case RelayService::StartResult::BadSettings:
        return endWith(errors, kBadSettings);
    case RelayService::StartResult::Failed:
        return endWith(errors, 1);
    }
    QObject::connect(&unixSignals, &ServiceSignals::terminationRequested, &service,
                     &RelayService::stop);
    QObject::connect(&unixSignals, &ServiceSignals::reloadRequested, &service,
                     &RelayService::reload);
    QObject::connect(&service, &RelayService::stopped, &application, &QCoreApplication::quit);
    const int status = QCoreApplication::exec();
    LogSink::install(nullptr);
    return status;
}
