/*
 * Turns a program's argument list into a CommandLine that says whether to go on, with which
 * settings, or which exit status to end with. A parser is filled with the options of the program
 * asked for, then the arguments are judged in a fixed order: errors, help, version, and last a
 * normal start. Text is printed here, but ending the program is left to the caller, which has to
 * look at run before it uses the other fields.
 */
#include "settings/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// Options of QGuiApplication and QApplication that take a value, and those that do not.
const char *const kGuiValueOptions[] = {
    "platform",   "platformpluginpath", "platformtheme", "plugin",      "display", "style",
    "stylesheet", "qwindowgeometry",    "qwindowtitle",  "qwindowicon", "session", "widgetcount"};
const char *const kGuiFlagOptions[] = {"reverse", "nograb", "dograb", "sync"};

// Adds no line break of its own, so callers end their text with one.
void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

} // namespace

CommandLine CommandLine::parse(Program program, const QStringList &arguments)
{
    QCommandLineParser parser;
    const bool service = program == Program::Service;
    parser.setApplicationDescription(
        service ? QStringLiteral("Relays the scoring system's stream to the scoreboards that "
                                 "the settings file lists, with no window.")
                : QStringLiteral("Relays one TCP stream to up to five scoreboards."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Reads the settings from FILE instead of the user's settings file."),
        QStringLiteral("FILE"));
    const QCommandLineOption checkConfig(
        QStringLiteral("check-config"),
        QStringLiteral("Checks the settings file, prints every mistake in it or what the relay "
                       "would do, and exits with 0 when it can be used, 78 when not."));
    const QCommandLineOption user(
        QStringLiteral("user"),
        QStringLiteral("With --check-config, run as root: checks what needs access as the user "
                       "NAME instead of the service's own."),
        QStringLiteral("NAME"));
    if (service) {
        parser.addOption(config);
        parser.addOption(checkConfig);
        parser.addOption(user);
    } else {
        // QApplication's own options are written with one dash, as Qt documents them.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // Each must be declared with a value name: in "-platform offscreen" the parser then takes
        // "offscreen" as the value, where it would otherwise be left as a positional argument and
        // refused below.
        for (const char *name : kGuiValueOptions) {
            QCommandLineOption option(QString::fromLatin1(name), QString(),
                                      QStringLiteral("value"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
        for (const char *name : kGuiFlagOptions) {
            QCommandLineOption option(QString::fromLatin1(name));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }

    // Starts with run false and exitStatus 0, so the early returns for help and version need set
    // nothing.
    CommandLine result;
    const QString name = QCoreApplication::applicationName();
    QString error;
    // parse() only reports a failure, whereas process() would print and exit by itself, with its
    // own status.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
    } else if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments()[0]);
    } else if (service && parser.isSet(user) && !parser.isSet(checkConfig)) {
        // The test asks for service first because the window's parser never had this option added,
        // and QCommandLineParser warns when asked about one it does not know.
        error = QStringLiteral("--user goes with --check-config only.");
    }
    // Errors come before help: "--help --bogus" ends with 2, not 0.
    if (!error.isEmpty()) {
        print(stderr, name + QStringLiteral(": ") + error + u'\n' + parser.helpText());
        result.exitStatus = 2;
        return result;
    }
    // --help-all would list Qt's own options too: the window's are listed above as hidden
    // ones that it leaves to Qt, and the service takes none.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        print(stdout, parser.helpText());
        return result;
    }
    if (parser.isSet(version)) {
        print(stdout, name + u' ' + QCoreApplication::applicationVersion() + u'\n');
        return result;
    }
    result.run = true;
    if (service) {
        // An option given twice yields its last value; "--config=" yields an empty one, the same
        // as no option.
        result.configFile = parser.value(config);
        result.checkConfig = parser.isSet(checkConfig);
        result.checkUser = parser.value(user);
    }
    return result;
}
