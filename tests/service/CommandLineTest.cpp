// Both programs' command lines, as a table: what each prints where, and how it ends.

#include "service/ServiceProcess.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

namespace {

struct Invocation
{
    const char *name;
    const char *program; // TRESQUAL_EXECUTABLE or TRESQUAL_RELAYD_EXECUTABLE
    QStringList arguments;
    int exitCode;
    // Searched for anywhere in the stream, so a row that means the whole stream needs both ^ and
    // $. "^$" asks for a stream with nothing in it, give or take one line end.
    const char *output; // a pattern that standard output matches
    const char *error;  // a pattern that standard error matches
};

void PrintTo(const Invocation &invocation, std::ostream *stream)
{
    *stream << invocation.name;
}

class CommandLines : public ::testing::TestWithParam<Invocation>
{
};

TEST_P(CommandLines, PrintAndEndAsALinuxToolDoes)
{
    const Invocation &invocation = GetParam();
    // Declared before the process, so the folder is removed only after the process object is gone.
    const QTemporaryDir home;
    QProcess process;
    // No display, and a home of its own: neither program may need one for these.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    // Puts the default settings file under config/ in this folder, where ServiceDefaultFileMissing
    // expects it, and keeps a real one of the user who runs the tests out of play.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + "/config");
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        // QT_QPA_PLATFORM goes too: a value such as "offscreen", inherited from whoever runs the
        // tests, would let the window open with no display at all.
        environment.remove(QString::fromLatin1(variable));
    }
    process.setProcessEnvironment(environment);
    process.start(QString::fromLatin1(invocation.program), invocation.arguments);
    // A program that came up and stayed, instead of ending, fails here after 20 s.
    ASSERT_TRUE(process.waitForFinished(20000));
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const QString error = QString::fromUtf8(process.readAllStandardError());
    // Checked on its own because the exit code means nothing after a crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), invocation.exitCode) << error.toStdString();
    // Lets the dot cross line ends, so that "^Usage: .*--check-config" can span the lines of the
    // help. It does not change ^ and $, which still stand for the ends of the whole text and not
    // of each line.
    const QRegularExpression::PatternOption multiline =
        QRegularExpression::DotMatchesEverythingOption;
    EXPECT_TRUE(QRegularExpression(QString::fromLatin1(invocation.output), multiline)
                    .match(output)
                    .hasMatch())
        << output.toStdString();
    EXPECT_TRUE(QRegularExpression(QString::fromLatin1(invocation.error), multiline)
                    .match(error)
                    .hasMatch())
        << error.toStdString();
}

const char *const kWindow = TRESQUAL_EXECUTABLE;
const char *const kService = TRESQUAL_RELAYD_EXECUTABLE;
// An absolute path, so the message that repeats it can be matched word for word.
const QString kMissing = QStringLiteral("/nonexistent/tresqual.conf");

// The rows share one scheme: 0 with text on standard output only for help and version, 2 for a
// wrong command line, 78 for a settings file that cannot be read, and 1 for a window without a
// usable display, each of these errors on standard error only. A row's name becomes part of its
// test's name, so it must be unique and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLines,
    ::testing::Values(
        Invocation{"ServiceHelp", kService, {"--help"}, 0, "^Usage: .*--config <FILE>", "^$"},
        Invocation{"ServiceVersion",
                   kService,
                   {"--version"},
                   0,
                   "^tresqual-relayd 1\\.0\\.0\\.3\n$",
                   "^$"},
        Invocation{"ServiceUnknownOption",
                   kService,
                   {"--bogus"},
                   2,
                   "^$",
                   "^tresqual-relayd: Unknown option 'bogus'\\.\nUsage: "},
        Invocation{"ServiceConfigWithoutFile",
                   kService,
                   {"--config"},
                   2,
                   "^$",
                   "Missing value after '--config'.*Usage: "},
        Invocation{"ServiceArgument", kService, {"extra"}, 2, "^$", "Unexpected argument.*Usage: "},
        Invocation{"ServiceHelpAll", kService, {"--help-all"}, 0, "^Usage: .*--check-config", "^$"},
        Invocation{"ServiceMissingFile",
                   kService,
                   {"--config", kMissing},
                   78,
                   "^$",
                   "^tresqual-relayd: /nonexistent/tresqual\\.conf: the file cannot be read\n$"},
        Invocation{"ServiceCheckMissingFile",
                   kService,
                   {"--check-config", "--config", kMissing},
                   78,
                   "^$",
                   "^tresqual-relayd: /nonexistent/tresqual\\.conf: the file cannot be read\n$"},
        Invocation{"ServiceDefaultFileMissing",
                   kService,
                   {},
                   78,
                   "^$",
                   "^tresqual-relayd: .*/config/Kelvarin/tresqual\\.conf: the file cannot be "
                   "read\n$"},
        Invocation{"WindowHelpAll", kWindow, {"--help-all"}, 0, "^Usage: .*--version", "^$"},
        Invocation{"WindowHelp", kWindow, {"--help"}, 0, "^Usage: .*--version", "^$"},
        Invocation{"WindowVersion", kWindow, {"-v"}, 0, "^tresqual 1\\.0\\.0\\.3\n$", "^$"},
        Invocation{"WindowUnknownOption",
                   kWindow,
                   {"--bogus"},
                   2,
                   "^$",
                   "^tresqual: Unknown option 'bogus'\\.\nUsage: "},
        Invocation{"WindowConfigIsTheServiceOnly",
                   kWindow,
                   {"--config", "x"},
                   2,
                   "^$",
                   "Unknown option 'config'"},
        Invocation{"WindowWithoutDisplay", kWindow, {}, 1, "^$", "^tresqual: no display[^\n]*\n$"},
        Invocation{"WindowWithUnreachableDisplay",
                   kWindow,
                   {"-platform", "xcb", "-display", ":99999"},
                   1,
                   "^$",
                   "^tresqual: cannot open the display[^\n]*\n$"}),
    [](const ::testing::TestParamInfo<Invocation> &row) { return std::string(row.param.name); });

// A port that cannot be listened on ends the service at once, with one line saying why.
TEST(ServiceStartUp, PortInUseEndsItWithOneLine)
{
    // Listens on all addresses and stays open until the test ends, so the service cannot get the
    // port whichever local address it binds.
    const UniqueFd taken = loopback::listenOn(0, INADDR_ANY);
    const int port = loopback::localPort(taken.get());
    ServiceProcess service;
    service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(port)});
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForExit());
    // The settings were read, so this is 1 and not the 78 of a file that cannot be read.
    EXPECT_EQ(service.exitCode(), 1);
    // The message must be the last thing in the log. The line end in front makes sure that it
    // starts a line of its own, so it cannot be the log's very first text.
    EXPECT_TRUE(service.log().endsWith(
        QStringLiteral("\ntresqual-relayd: cannot listen on port %1: Can't bind socket! ERROR = "
                       "98 (Address already in use).\n")
            .arg(port)))
        << service.log().toStdString();
}

} // namespace
