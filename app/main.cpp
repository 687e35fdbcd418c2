#include "app/CTresqualApp.h"
#include "log/LogSink.h"
#include "net/DescriptorReserve.h"
#include "settings/CommandLine.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const char *const kNoDisplay =
    "tresqual: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
    "tresqual-relayd relays without one\n";

// Whether a window can be opened: a display is named, or Qt is told which platform to use.
bool displayNamed(const QStringList &arguments)
{
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable)) {
            return true;
        }
    }
    return arguments.contains(QStringLiteral("-platform")) ||
           arguments.contains(QStringLiteral("--platform"));
}

// While the application object starts: a display that is named but cannot be reached makes
// Qt end the process, after its own lines on the matter. One line says it instead.
void startUpMessage(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtFatalMsg) {
        std::fputs("tresqual: cannot open the display to show the window on\n", stderr);
        std::_Exit(1);
    }
}

// The window's log: $XDG_STATE_HOME/tresqual/tresqual.log, ~/.local/state by default.
QString logPath()
{
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(stateHome)) {
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return stateHome + QStringLiteral("/tresqual/tresqual.log");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationVersion(QStringLiteral(TRESQUAL_VERSION));
    {
        // The command line is read before any window system is asked for, so that --help
        // works anywhere.
        QCoreApplication reader(argc, argv);
        const CommandLine commandLine =
            CommandLine::parse(CommandLine::Program::Window, QCoreApplication::arguments());
        if (!commandLine.run) {
            return commandLine.exitStatus;
        }
        if (!displayNamed(QCoreApplication::arguments())) {
            std::fputs(kNoDisplay, stderr);
            return 1;
        }
    }
    // Before any thread starts. Should it fail, the window works within the limit it has.
    DescriptorReserve::raiseSoftLimit();
    const QtMessageHandler qtHandler = qInstallMessageHandler(startUpMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(qtHandler);

    LogSink log(logPath());
    LogSink::install(&log);
    // The profile is named after the executable, so that a copy under another name keeps
    // settings of its own.
    CTresqualApp tresqual(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    tresqual.InitInstance();
    LogSink::install(nullptr);
    return 0;
}
