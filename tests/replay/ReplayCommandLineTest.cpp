// tresqual-replay's command line, and what it makes of a FILE that is no recording: a usage
// error is one line and 2, a file refused is one line and 1, and neither ever hangs.

#include "replay/ReplayProcess.h"
#include "replay/TestRecording.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct Invocation
{
    const char *name;
    QStringList arguments; // "RUN" stands for a whole recording's path
    int exitCode;
    const char *output; // a pattern that standard output matches
    const char *error;  // a pattern that standard error matches
};

// Without this, GoogleTest would print a failing row as raw bytes and not by its name.
void PrintTo(const Invocation &invocation, std::ostream *stream)
{
    *stream << invocation.name;
}

class ReplayCommandLines : public ::testing::TestWithParam<Invocation>
{
};

TEST_P(ReplayCommandLines, EndAsALinuxToolDoes)
{
    const QTemporaryDir folder;
    const QString run = folder.filePath(QStringLiteral("run.tqrec"));
    testrecording::Encoder whole;
    whole.chunk(0, "score").end(10);
    testrecording::writeFile(run, whole.bytes());
    const QString empty = folder.filePath(QStringLiteral("empty.tqrec"));
    testrecording::writeFile(empty, "");
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    // An assertion that ends the test, since without the FIFO its rows would only show how a
    // missing file is treated.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);

    // A copy, because the parameter is const and shared. Words are replaced inside longer
    // arguments too, so "FOLDER/none" becomes a path in the folder. Matching is case-sensitive,
    // which leaves the lower-case file names alone.
    QStringList arguments = GetParam().arguments;
    arguments.replaceInStrings(QStringLiteral("RUN"), run);
    arguments.replaceInStrings(QStringLiteral("EMPTY"), empty);
    arguments.replaceInStrings(QStringLiteral("FIFO"), fifo);
    arguments.replaceInStrings(QStringLiteral("FOLDER"), folder.path());
    const ReplayRun result = runReplay(arguments, 20000);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.error.toStdString();
    const auto matches = [](const char *pattern, const QByteArray &text) {
        // Without the multiline option ^ and $ bind to the whole text, so "^$" means that nothing
        // was printed; with it, one blank line among others would do.
        return QRegularExpression(QString::fromLatin1(pattern),
                                  QRegularExpression::DotMatchesEverythingOption)
            .match(QString::fromUtf8(text))
            .hasMatch();
    };
    EXPECT_TRUE(matches(GetParam().output, result.output)) << result.output.toStdString();
    EXPECT_TRUE(matches(GetParam().error, result.error)) << result.error.toStdString();
    // Rows that end with 0 expect an empty standard error, so only failures have a line to count.
    if (GetParam().exitCode != 0) {
        EXPECT_EQ(result.error.count('\n'), 1) << "one line: " << result.error.toStdString();
    }
}

// The rows with 2 are wrong whatever the file holds, those with 1 are well formed but name an
// unusable file. Ports 0 and 65536 lie just outside the range, and "inf" is a case of its own
// because number parsers commonly accept it. The value "-1" looks like an option but must be
// refused as a speed. FifoToReplay must fail on the file, not on the connection.
const Invocation kInvocations[] = {
    {"Help", {"--help"}, 0, "Usage: .*--to <HOST:PORT>.*--skip-damaged", "^$"},
    {"Version", {"--version"}, 0, "^tresqual-replay [0-9.]+\n$", "^$"},
    {"NothingAtAll", {}, 2, "^$", "^tresqual-replay: .*FILE is missing"},
    {"NoTask", {"RUN"}, 2, "^$", "one of --to HOST:PORT, --info, --verify and --raw"},
    {"TwoTasks", {"--info", "--verify", "RUN"}, 2, "^$", "one of --to"},
    {"ToWithInfo", {"--info", "--to", "127.0.0.1:9", "RUN"}, 2, "^$", "one of --to"},
    {"SpeedWithoutTo", {"--verify", "--speed", "2", "RUN"}, 2, "^$", "--speed goes with --to"},
    {"LoopWithoutTo", {"--raw", "--loop", "RUN"}, 2, "^$", "--loop goes with --to"},
    {"TwoFiles", {"--info", "RUN", "RUN"}, 2, "^$", "one recording at a time"},
    {"UnknownOption", {"--fast", "RUN"}, 2, "^$", "fast"},
    {"NegativeSpeed", {"RUN", "--to", "127.0.0.1:9", "--speed", "-1"}, 2, "^$", "--speed wants"},
    {"SpeedNotANumber",
     {"RUN", "--to", "127.0.0.1:9", "--speed", "fast"},
     2,
     "^$",
     "--speed wants"},
    {"SpeedInfinite", {"RUN", "--to", "127.0.0.1:9", "--speed", "inf"}, 2, "^$", "--speed wants"},
    {"NegativeFrom", {"RUN", "--to", "127.0.0.1:9", "--from", "-3"}, 2, "^$", "--from wants"},
    {"MaxGapWithVerify", {"--verify", "--max-gap", "5", "RUN"}, 2, "^$", "--max-gap goes with"},
    {"NegativeMaxGap",
     {"RUN", "--to", "127.0.0.1:9", "--max-gap", "-1"},
     2,
     "^$",
     "--max-gap wants"},
    {"PortOutOfRange", {"RUN", "--to", "127.0.0.1:65536"}, 2, "^$", "from 1 to 65535"},
    {"PortZero", {"RUN", "--to", "127.0.0.1:0"}, 2, "^$", "from 1 to 65535"},
    {"PortMissing", {"RUN", "--to", "127.0.0.1"}, 2, "^$", "HOST:PORT"},
    {"HostMissing", {"RUN", "--to", ":4001"}, 2, "^$", "names no host"},
    {"MissingFile", {"--verify", "FOLDER/none"}, 1, "^$", "none: No such file or directory"},
    {"EmptyFile", {"--info", "EMPTY"}, 1, "^$", "empty, not a recording"},
    {"Folder", {"--raw", "FOLDER"}, 1, "^$", "a folder, not a recording"},
    // A FIFO with no writer would block an open that waits for one.
    {"Fifo", {"--raw", "FIFO"}, 1, "^$", "not a plain file"},
    {"FifoToReplay", {"FIFO", "--to", "127.0.0.1:9"}, 1, "^$", "not a plain file"},
};

// Each row's name ends up in its test's name, so a new row needs one not yet used, without spaces
// or dashes.
INSTANTIATE_TEST_SUITE_P(Table, ReplayCommandLines, ::testing::ValuesIn(kInvocations),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
