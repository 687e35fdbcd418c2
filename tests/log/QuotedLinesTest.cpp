// The lines that the README quotes as the log's, each brought about through the event log on an
// engine of the test's own (or made by the code that makes it, for a bridge's): the quote stands
// in the README as it is, and the program writes it, "..." standing for any text.

#include "bridge/RedisConnection.h"
#include "log/EventLog.h"
#include "support/TestClock.h"
#include "support/TestEngine.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <ostream>

namespace {

using namespace std::chrono_literals;

// The lines the event log writes while it exists, in place of the log sink.
class CapturedLines
{
public:
    CapturedLines()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { s_lines << text; });
    }
    ~CapturedLines() { qInstallMessageHandler(m_previous); }

    QStringList lines() const { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// A try of slot i that failed with text, to be tried again.
RelayFailure linkFailure(int i, const QString &text)
{
    RelayFailure failure;
    failure.kind = RelayFailure::Kind::Link;
    failure.caption = QStringLiteral("Tresqual");
    failure.text = text;
    failure.slot = i;
    failure.willRetry = true;
    return failure;
}

// What the README quotes, whether it is a whole line or a part of one, and what brings the line
// about on an engine and its clock.
struct Quoted
{
    const char *name;
    const char *quote;
    bool whole;
    std::function<void(TestEngine &, TestClock &)> happen;

    friend void PrintTo(const Quoted &quoted, std::ostream *out) { *out << quoted.name; }
};

const Quoted kQuoted[] = {
    {"HostNotFound",
     "scoreboard 3 failed: cannot find host board-c.hall.example: Name or service not known, "
     "trying again",
     true,
     [](TestEngine &engine, TestClock &) {
         emit engine.failed(linkFailure(
             2,
             QStringLiteral("cannot find host board-c.hall.example: Name or service not known")));
     }},
    {"ErrorNumberInWords", "Error = 111 (Connection refused).", false,
     [](TestEngine &engine, TestClock &) {
         emit engine.failed(linkFailure(
             0, QStringLiteral("Can't connect to specified IP & port!\r\nError = 111.")));
     }},
    {"BackAfterAnOutage", "scoreboard 2 back after 12 min 5 s: ...", true,
     [](TestEngine &engine, TestClock &clock) {
         emit engine.linkEstablished(1, 0, 1, 1);
         emit engine.linkDied(1, ECONNRESET, true);
         clock.advanceTo(clock.now() + 12min + 5s);
         emit engine.linkEstablished(1, 300, 4, 3);
     }},
    {"RefusedInTheLastMinute", "3 connections refused in the last minute, from 10.0.0.5, 10.0.0.6",
     true,
     [](TestEngine &engine, TestClock &clock) {
         emit engine.sourceRefused(QStringLiteral("10.0.0.4:5000")); // logged at once, alone
         for (const char *peer : {"10.0.0.5:5000", "10.0.0.6:5000", "10.0.0.5:5001"}) {
             emit engine.sourceRefused(QString::fromLatin1(peer));
         }
         clock.advanceTo(clock.now() + 61s);
     }},
    {"SourceHeldBack",
     "the scoring system is read only as fast as the slowest scoreboard takes the stream", false,
     [](TestEngine &engine, TestClock &) {
         emit engine.sourceHeldBack();
     }},
    {"SentinelsSwitchedMaster",
     "publishing to redis-sentinel://...: the master is now 10.0.0.6:6379 (was 10.0.0.5:6379), "
     "after 2.3 s without one",
     true,
     [](TestEngine &, TestClock &) {
         // The bridge logs this text as it is made.
         qInfo().noquote() << RedisConnection::masterChangeLine(
             QStringLiteral("publishing to redis-sentinel://..."), QStringLiteral("10.0.0.6:6379"),
             QStringLiteral("10.0.0.5:6379"), 2300ms);
     }},
};

class QuotedLine : public ::testing::TestWithParam<Quoted>
{
};

TEST_P(QuotedLine, StandsInTheReadmeAndIsWhatTheLogWrites)
{
    const Quoted &quoted = GetParam();
    const QString quote = QString::fromUtf8(quoted.quote);

    QFile readme(QStringLiteral(TRESQUAL_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    // The README wraps its lines: any run of spaces and line breaks is one space.
    const QString text = QString::fromUtf8(readme.readAll()).simplified();
    EXPECT_TRUE(text.contains(quote)) << quoted.quote;

    TestClock clock;
    TestEngine engine;
    engine.setClock(clock);
    const EventLog log(engine);
    const CapturedLines captured;
    quoted.happen(engine, clock);

    QString pattern = QRegularExpression::escape(quote).replace(
        QRegularExpression::escape(QStringLiteral("...")), QStringLiteral(".*"));
    if (quoted.whole) {
        pattern = u'^' + pattern + u'$';
    }
    const QStringList lines = captured.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(QRegularExpression(pattern).match(lines.last()).hasMatch())
        << lines.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Readme, QuotedLine, ::testing::ValuesIn(kQuoted),
                         [](const ::testing::TestParamInfo<Quoted> &tested) {
                             return std::string(tested.param.name);
                         });

} // namespace
