// The event log: the lines that a short scripted run of the relay leaves, in order; the
// priority of each kind of line and the system's words for error numbers; a scoreboard that
// stays down and connections refused by the thousand kept to a few lines, on a clock of the
// test's own; and the rotation of the log file.

#include "log/EventLog.h"
#include "log/LogSink.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/QtPrinters.h"
#include "support/TestClock.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One line of the log as the message handler got it: its Qt type (the priority) and its text.
using Line = std::pair<QtMsgType, QString>;

// Catches the lines of the event log, in place of the log sink, while it exists.
class CapturedLog
{
public:
    CapturedLog()
    {
        s_lines.clear();
        m_previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &,
                                      const QString &text) { s_lines.emplace_back(type, text); });
    }
    ~CapturedLog() { qInstallMessageHandler(m_previous); }

    // The lines caught since the last call.
    std::vector<Line> take() { return std::exchange(s_lines, {}); }

private:
    static inline std::vector<Line> s_lines;
    QtMessageHandler m_previous = nullptr;
};

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

TEST(EventLog, ShortRunLeavesItsEventsInOrder)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("state/tresqual/tresqual.log"));
    {
        LogSink sink(path);
        LogSink::install(&sink);
        TestEngine engine;
        const EventLog log(engine);
        engine.SetRelink(2, RelayEngine::Relink::AfterLive);
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error));
        ASSERT_TRUE(engine.Start(loopback::freePort()));

        ScoreboardPeer scoreboard;
        auto dying = std::make_unique<ScoreboardPeer>();
        engine.ConnectClient(0, QStringLiteral("127.0.0.1"), scoreboard.port());
        engine.ConnectClient(2, QStringLiteral("127.0.0.1"), dying->port());
        ASSERT_TRUE(waitFor([&] {
            return engine.linkState(0) == RelayEngine::LinkState::Live &&
                   engine.linkState(2) == RelayEngine::LinkState::Live;
        }));
        SourcePeer source(engine.listeningPort());
        ASSERT_TRUE(waitFor([&] { return engine.isSourceConnected(); }));
        const int firstPeer = engine.sourcePeerPort();
        SourcePeer replacing(engine.listeningPort());
        replacing.send("!"); // a newcomer replaces the source once it speaks
        ASSERT_TRUE(waitFor([&] { return engine.sourcePeerPort() != firstPeer; }));
        dying.reset();
        ASSERT_TRUE(waitFor([&] {
            replacing.send("0123456789");
            return engine.linkState(2) != RelayEngine::LinkState::Live;
        }));
        engine.UnlinkClient(2);
        engine.UnlinkClient(0);
        engine.ConnectClient(1, QStringLiteral("127.0.0.1"), loopback::freePort());
        FailureLog failures(engine);
        ASSERT_TRUE(waitFor([&] { return !failures.failures().empty(); }));
        replacing.close();
        ASSERT_TRUE(waitFor([&] { return !engine.isRunning(); }));
        EventLog::settingsUnwritable(QStringLiteral("/etc/x.conf"));
        LogSink::install(nullptr);
    }

    const QString stamp =
        QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) ");
    const QString peer = QStringLiteral("127\\.0\\.0\\.1:\\d+");
    const QStringList expected = {
        QStringLiteral("server started on port \\d+"),
        QStringLiteral("scoreboard 1 connecting to ") + peer,
        QStringLiteral("scoreboard 3 connecting to ") + peer,
        QStringLiteral("scoreboard [13] linked: 0 bytes replayed in \\d+ ms, after \\d+ ms to "
                       "connect"),
        QStringLiteral("scoreboard [13] linked: 0 bytes replayed in \\d+ ms, after \\d+ ms to "
                       "connect"),
        QStringLiteral("source connected from ") + peer,
        QStringLiteral("source %1 replaced by %1").arg(peer),
        QStringLiteral("scoreboard 3 dead: error \\d+ \\([A-Za-z ]+\\), linking again"),
        QStringLiteral("scoreboard 3 unlinked"),
        QStringLiteral("scoreboard 1 unlinked"),
        QStringLiteral("scoreboard 2 connecting to ") + peer,
        QStringLiteral("scoreboard 2 failed: Can't connect to specified IP & port! Error = 111 "
                       "\\(Connection refused\\)\\."),
        QStringLiteral("source %1 closed").arg(peer),
        QStringLiteral("server stopped"),
        QStringLiteral("settings file /etc/x\\.conf cannot be written"),
    };
    // Lines of the replaced source's own sends and of tries in between are not events.
    const QStringList lines = readLines(path);
    ASSERT_EQ(lines.size(), expected.size()) << lines.join(u'\n').toStdString();
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QRegularExpression pattern(u'^' + stamp + expected[k] + u'$');
        EXPECT_TRUE(pattern.match(lines[k]).hasMatch())
            << "line " << k << ": " << lines[k].toStdString();
    }
}

// A failure as the engine reports one of slot i's tries, with the program's own text.
RelayFailure connectFailure(int i)
{
    RelayFailure failure;
    failure.kind = RelayFailure::Kind::Link;
    failure.caption = QStringLiteral("Tresqual");
    failure.text = QStringLiteral("Can't connect to specified IP & port!\r\nError = 111.");
    failure.slot = i;
    failure.willRetry = true;
    return failure;
}

// A scoreboard that the service tries every 5 s for over two hours: its first failure, "still
// down" at 1 min, 10 min, 1 h and 2 h, and its return with the outage's length; the tries in
// between leave nothing. Another slot's short outage is told apart from it, and a clock that
// jumps past several report times gives one line.
TEST(EventLog, ScoreboardThatStaysDownIsToldAtGrowingIntervalsAndWhenBack)
{
    TestClock clock;
    TestEngine engine;
    engine.setClock(clock);
    const Clock::time_point start = clock.now();
    const EventLog log(engine);
    CapturedLog captured;

    const QString down = QStringLiteral("Can't connect to specified IP & port! Error = 111 "
                                        "(Connection refused).");
    emit engine.linkConnecting(1, QStringLiteral("192.0.2.7"), 4001, false);
    std::vector<Line> expected{
        {QtInfoMsg, QStringLiteral("scoreboard 2 connecting to 192.0.2.7:4001")},
        {QtWarningMsg,
         QStringLiteral("scoreboard 2 failed: ") + down + QStringLiteral(", trying again")},
    };
    for (int second = 0; second <= 7920; second += 5) {
        clock.advanceTo(start + std::chrono::seconds(second));
        if (second > 0) {
            emit engine.linkConnecting(1, QStringLiteral("192.0.2.7"), 4001, true);
        }
        emit engine.failed(connectFailure(1));
        if (second == 100) {
            emit engine.linkDied(2, ECONNRESET, true);
        } else if (second == 105) {
            emit engine.linkConnecting(2, QStringLiteral("192.0.2.8"), 4002, true);
            emit engine.linkEstablished(2, 1200, 3, 2);
        }
    }
    for (const char *after : {"1 min 0 s", "10 min 0 s", "1 h 0 min 0 s", "2 h 0 min 0 s"}) {
        expected.emplace_back(
            QtWarningMsg,
            QStringLiteral("scoreboard 2 still down after %1: %2").arg(QLatin1String(after), down));
    }
    expected.insert(expected.begin() + 3,
                    {{QtWarningMsg, QStringLiteral("scoreboard 3 dead: error 104 (Connection "
                                                   "reset by peer), linking again")},
                     {QtInfoMsg, QStringLiteral("scoreboard 3 back after 5 s: 1200 bytes "
                                                "replayed in 3 ms, after 2 ms to connect")}});
    clock.advanceTo(start + 2h + 12min + 5s);
    emit engine.linkEstablished(1, 300, 4, 3000);
    expected.emplace_back(QtInfoMsg,
                          QStringLiteral("scoreboard 2 linked after 2 h 12 min 5 s of tries: "
                                         "300 bytes replayed in 4 ms, after 3000 ms to connect"));
    EXPECT_EQ(captured.take(), expected);

    // A new outage; the clock then jumps three hours, and the next report is an hour on.
    emit engine.failed(connectFailure(1));
    for (const std::chrono::minutes later : {180min, 210min, 240min}) {
        clock.advanceTo(start + 2h + 12min + 5s + later);
        emit engine.failed(connectFailure(1));
    }
    EXPECT_EQ(
        captured.take(),
        (std::vector<Line>{
            {QtWarningMsg,
             QStringLiteral("scoreboard 2 failed: ") + down + QStringLiteral(", trying again")},
            {QtWarningMsg, QStringLiteral("scoreboard 2 still down after 3 h 0 min 0 s: ") + down},
            {QtWarningMsg, QStringLiteral("scoreboard 2 still down after 4 h 0 min 0 s: ") + down},
        }));
}

// A live link that died for a reason its board could tell (a serial line held by flow control)
// is logged in those words, not as an error number's.
TEST(EventLog, LinkThatDiedIsLoggedInItsBoardsWords)
{
    TestEngine engine;
    const EventLog log(engine);
    CapturedLog captured;
    emit engine.linkDied(0, ETIMEDOUT, false,
                         QStringLiteral("the line takes nothing: flow control holds it"));
    emit engine.linkDied(1, ETIMEDOUT, false);
    EXPECT_EQ(captured.take(),
              (std::vector<Line>{
                  {QtWarningMsg, QStringLiteral("scoreboard 1 dead: the line takes nothing: flow "
                                                "control holds it")},
                  {QtWarningMsg,
                   QStringLiteral("scoreboard 2 dead: error 110 (Connection timed out)")}}));
}

// Refused connections: the first is logged at once with its address, the rest of the minute
// are summed up in one line with the first five distinct addresses (those that reset before
// their address could be read counted apart); after a quiet minute the next is logged at once
// again, and the server's stop tells what was counted so far.
TEST(EventLog, RefusedConnectionsAreSummedUpOnceAMinute)
{
    TestClock clock;
    TestEngine engine;
    engine.setClock(clock);
    const Clock::time_point start = clock.now();
    const EventLog log(engine);
    CapturedLog captured;

    emit engine.sourceRefused(QStringLiteral("10.0.0.5:4000"));
    EXPECT_EQ(captured.take(), (std::vector<Line>{{QtWarningMsg, QStringLiteral("source refused "
                                                                                "from 10.0.0.5:"
                                                                                "4000")}}));
    clock.advanceTo(start + 1s);
    for (const char *peer : {"10.0.0.5:4001", "10.0.0.6:4000", "", "10.0.0.7:1", "10.0.0.8:1",
                             "10.0.0.6:4002", "10.0.0.9:1", "10.0.0.10:1", "10.0.0.11:1", ""}) {
        emit engine.sourceRefused(QString::fromLatin1(peer));
    }
    EXPECT_TRUE(captured.take().empty());

    clock.advanceTo(start + 61s); // the check runs each second
    EXPECT_EQ(captured.take(),
              (std::vector<Line>{
                  {QtWarningMsg, QStringLiteral("10 connections refused in the last minute, from "
                                                "10.0.0.5, 10.0.0.6, 10.0.0.7, 10.0.0.8, 10.0.0.9; "
                                                "2 from other addresses; 2 reset before their "
                                                "address could be read")}}));

    // A minute with none ends the count without a line, at the next check of its timer.
    clock.advanceTo(start + 122s);
    EXPECT_TRUE(captured.take().empty());
    emit engine.sourceRefused(QString());
    emit engine.sourceRefused(QStringLiteral("10.0.0.5:4003"));
    emit engine.serverStateChanged(false);
    EXPECT_EQ(captured.take(),
              (std::vector<Line>{
                  {QtWarningMsg, QStringLiteral("source refused: the connection was reset before "
                                                "its address could be read")},
                  {QtWarningMsg,
                   QStringLiteral("1 connection refused in the last minute, from 10.0.0.5")},
                  {QtInfoMsg, QStringLiteral("server stopped")},
              }));
}

// The system's words follow each error number of a failure's text, in both of the program's
// spellings; a number the system has no words for, and a text without one, stay as they are.
TEST(EventLog, ErrorNumbersGetTheSystemsWords)
{
    const std::pair<const char *, const char *> table[] = {
        {"Can't bind socket! ERROR = 98.",
         "Can't bind socket! ERROR = 98 (Address already in use)."},
        {"Can't accept TCP/IP client = ZOLT server! ERROR = 24",
         "Can't accept TCP/IP client = ZOLT server! ERROR = 24 (Too many open files)"},
        {"Can't send data! Error = 32. Already sent 3 packets / 12 bytes.",
         "Can't send data! Error = 32 (Broken pipe). Already sent 3 packets / 12 bytes."},
        {"Wrang IP address! Error = 99999.", "Wrang IP address! Error = 99999."},
        {"Source lost!", "Source lost!"},
    };
    for (const auto &[text, logged] : table) {
        EXPECT_EQ(EventLog::withSystemWords(QString::fromLatin1(text)),
                  QString::fromLatin1(logged));
    }
}

// The settings' own lines carry the priority they are recorded with.
TEST(EventLog, RecordedLinesKeepTheirPriority)
{
    CapturedLog captured;
    EventLog::record(EventLog::Priority::Error, QStringLiteral("settings not reloaded"));
    EventLog::record(EventLog::Priority::Warning, QStringLiteral("a warning"));
    EventLog::record(EventLog::Priority::Information, QStringLiteral("settings reloaded"));
    EventLog::settingsUnreadable(QStringLiteral("/etc/x.conf"));
    EXPECT_EQ(captured.take(),
              (std::vector<Line>{
                  {QtCriticalMsg, QStringLiteral("settings not reloaded")},
                  {QtWarningMsg, QStringLiteral("a warning")},
                  {QtInfoMsg, QStringLiteral("settings reloaded")},
                  {QtCriticalMsg, QStringLiteral("settings file /etc/x.conf cannot be read")},
              }));
}

// What the bridges report reaches the log with its own type, in the window as in the service:
// a debug line too (under the journal's debug priority), and a fatal one only as an error,
// since a report never ends the program.
TEST(EventLog, ReportedLinesKeepTheirType)
{
    CapturedLog captured;
    for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg, QtFatalMsg}) {
        EventLog::report(type, QStringLiteral("line %1").arg(type));
    }
    EXPECT_EQ(captured.take(), (std::vector<Line>{
                                   {QtDebugMsg, QStringLiteral("line 0")},
                                   {QtInfoMsg, QStringLiteral("line 4")},
                                   {QtWarningMsg, QStringLiteral("line 1")},
                                   {QtCriticalMsg, QStringLiteral("line 2")},
                                   {QtCriticalMsg, QStringLiteral("line 3")},
                               }));
}

// Past its size the file moves to .1 (and .1 to .2): three files in all, the newest lines in
// the file itself, none lost between them but those of the oldest that went.
TEST(EventLog, FileIsRotatedAtItsSizeKeepingTheThreeNewest)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tresqual.log"));
    {
        LogSink sink(path, 100, 3);
        for (int k = 0; k < 40; ++k) {
            sink.write(QStringLiteral("line %1 of the log").arg(k, 2, 10, QLatin1Char('0')));
        }
    }
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".3")));
    QStringList kept;
    for (const QString &name : {path + QStringLiteral(".2"), path + QStringLiteral(".1"), path}) {
        EXPECT_LE(QFile(name).size(), 100) << name.toStdString();
        kept += readLines(name);
    }
    // 18 bytes and a line end a line: five lines a file.
    ASSERT_EQ(kept.size(), 15);
    for (int k = 0; k < 15; ++k) {
        EXPECT_EQ(kept[k], QStringLiteral("line %1 of the log").arg(25 + k));
    }
}

// Standard error into a pipe that nobody reads: the end of the program waits for the log
// only within its bound, and what could not be written is dropped.
TEST(EventLog, PipeThatNobodyReadsHoldsUpTheEndOnlyBriefly)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::dup2(writeEnd.get(), STDERR_FILENO) < 0) {
            ::_exit(2);
        }
        {
            LogSink sink;
            RelayTimes times;
            times.logExitWait = std::chrono::milliseconds(200);
            sink.setTimes(times);
            for (int k = 0; k < 1000; ++k) {
                sink.write(QString(1000, u'x')); // far more than the pipe holds
            }
        }
        ::_exit(0);
    }
    writeEnd.reset();
    int status = 0;
    bool ended = false;
    for (int k = 0; k < 300 && !ended; ++k) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the log held up the end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
