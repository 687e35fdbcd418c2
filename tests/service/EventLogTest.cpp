// The event log: the lines that a short scripted run of the relay leaves, in order, and the
// rotation of the log file.

#include "app/EventLog.h"
#include "app/LogSink.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives no lines. Skipping empty parts drops the piece after the last
// line end, so the size is the number of lines that hold text.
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
    // Neither folder exists in the fresh temporary one, so the test passes only if the sink
    // creates them.
    const QString path = folder.filePath(QStringLiteral("state/tresqual/tresqual.log"));
    {
        // The inner scope destroys the engine and its log before the sink, and the sink before the
        // file is read.
        LogSink sink(path);
        LogSink::install(&sink);
        TestEngine engine;
        const EventLog log(engine);
        // Scoreboards count from 0 here and from 1 in the log: this one is "scoreboard 3", which
        // links again after it dies.
        engine.SetRelink(2, RelayEngine::Relink::AfterLive);
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error));
        ASSERT_TRUE(engine.Start(loopback::freePort()));

        ScoreboardPeer scoreboard;
        // Held by pointer so that it can be destroyed in the middle of the run.
        auto dying = std::make_unique<ScoreboardPeer>();
        engine.ConnectClient(0, QStringLiteral("127.0.0.1"), scoreboard.port());
        engine.ConnectClient(2, QStringLiteral("127.0.0.1"), dying->port());
        // Both links must be live before a source connects, or their "linked" lines could fall
        // after the source's. Which of the two comes first is left open, hence [13] in the
        // patterns.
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
        // Sends again on each check, so the relay keeps having bytes for the dead scoreboard until
        // the link is no longer live.
        ASSERT_TRUE(waitFor([&] {
            replacing.send("0123456789");
            return engine.linkState(2) != RelayEngine::LinkState::Live;
        }));
        engine.UnlinkClient(2);
        engine.UnlinkClient(0);
        // Nobody listens on this port, so the try ends in error 111, which is "connection refused"
        // on Linux.
        engine.ConnectClient(1, QStringLiteral("127.0.0.1"), loopback::freePort());
        FailureLog failures(engine);
        ASSERT_TRUE(waitFor([&] { return !failures.failures().empty(); }));
        replacing.close();
        ASSERT_TRUE(waitFor([&] { return !engine.isRunning(); }));
        EventLog::settingsUnwritable(QStringLiteral("/etc/x.conf"));
        // Uninstalled while the sink still exists, so no later message can reach a destroyed one.
        LogSink::install(nullptr);
    }

    // Matches, for example, "2024-05-01T18:30:00.123Z " or the same with an offset such as +02:00,
    // with the space before the event.
    const QString stamp =
        QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) ");
    const QString peer = QStringLiteral("127\\.0\\.0\\.1:\\d+");
    const QStringList expected = {
        QStringLiteral("server started on port \\d+"),
        QStringLiteral("scoreboard 1 connecting to ") + peer,
        QStringLiteral("scoreboard 3 connecting to ") + peer,
        QStringLiteral("scoreboard [13] linked: 0 bytes replayed in \\d+ ms"),
        QStringLiteral("scoreboard [13] linked: 0 bytes replayed in \\d+ ms"),
        QStringLiteral("source connected from ") + peer,
        QStringLiteral("source %1 replaced by %1").arg(peer),
        QStringLiteral("scoreboard 3 dead: error \\d+, linking again"),
        QStringLiteral("scoreboard 3 unlinked"),
        QStringLiteral("scoreboard 1 unlinked"),
        QStringLiteral("scoreboard 2 connecting to ") + peer,
        QStringLiteral("scoreboard 2 failed: Can't connect to specified IP & port! Error = 111\\."),
        QStringLiteral("source %1 closed").arg(peer),
        QStringLiteral("server stopped"),
        QStringLiteral("settings file /etc/x\\.conf cannot be written"),
    };
    // Lines of the replaced source's own sends and of tries in between are not events.
    const QStringList lines = readLines(path);
    // Fatal on a mismatch, because the loop uses the same index in both lists. It also catches an
    // extra line.
    ASSERT_EQ(lines.size(), expected.size()) << lines.join(u'\n').toStdString();
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QRegularExpression pattern(u'^' + stamp + expected[k] + u'$');
        EXPECT_TRUE(pattern.match(lines[k]).hasMatch())
            << "line " << k << ": " << lines[k].toStdString();
    }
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
            // Padding to two digits keeps the lines equally long, so each file holds the same
            // number of them.
            sink.write(QStringLiteral("line %1 of the log").arg(k, 2, 10, QLatin1Char('0')));
        }
    }
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".3")));
    QStringList kept;
    // Oldest file first, so that kept runs in the order of writing.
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

} // namespace
