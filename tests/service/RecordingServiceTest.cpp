// Recording a match with tresqual-relayd and rehearsing with it, as processes: the recording
// of a run holds exactly what the source sent and replays into another relay byte for byte; a
// service killed mid-stream leaves a file that reads up to within a second of the kill; and
// the settings check refuses a folder that cannot be recorded to.

#include "service/ServiceProcess.h"
#include "support/CheckConfig.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/Waiting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each scoreboard peer in these tests is bound to this address, and relayLines() writes the same
// one out as text, so the two must change together.
constexpr in_addr_t kScoreboardHost = 0x7F010102; // 127.1.1.2

// These lines hold no section header and no status page setting, because writeSettings() adds
// both. An empty recordTo leaves the RecordTo key out altogether instead of writing it without a
// value.
QStringList relayLines(int port, int boardPort, const QString &recordTo)
{
    QStringList lines{QStringLiteral("Port4ZOLT=%1").arg(port),
                      QStringLiteral("Address4Tablo01=127.1.1.2"),
                      QStringLiteral("Port4Tablo01=%1").arg(boardPort)};
    if (!recordTo.isEmpty()) {
        lines << QStringLiteral("RecordTo=%1").arg(recordTo);
    }
    return lines;
}

// Starts service on port, linking a scoreboard at boardPort and recording to recordTo (empty:
// nowhere), and waits until the scoreboard is linked.
void startRelay(ServiceProcess &service, int port, int boardPort, const QString &recordTo = {})
{
    service.writeSettings(relayLines(port, boardPort, recordTo));
    service.start({QStringLiteral("--config"), service.settingsPath()});
    ASSERT_TRUE(service.waitForLine(QStringLiteral("scoreboard 1 .*linked.*")))
        << service.log().toStdString();
}

// Runs tresqual-replay with arguments to its end; its exit code, standard output and error.
struct Replay
{
    // Stays -1 when the program could not start, did not end in time or crashed, so a test that
    // expects 0 fails in all three cases.
    int exitCode = -1;
    QByteArray output;
    QString error;
};

// Waits through the event loop, so QProcess keeps draining the child's pipes into memory as it
// runs. A --raw output of several MiB therefore cannot fill a pipe and block the child, and it is
// read whole once the child has ended.
Replay replay(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(TRESQUAL_REPLAY_EXECUTABLE), arguments);
    Replay result;
    if (!process.waitForStarted() ||
        !waitFor([&] { return process.state() == QProcess::NotRunning; },
                 std::chrono::seconds(60))) {
        // Leaving here destroys the QProcess, which kills a child that is still running after the
        // 60 seconds.
        return result;
    }
    // QProcess gives a meaningful exit code only for a normal exit, so a crash is turned into -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.error = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Full paths of the recordings in folder, sorted by name; an empty list if there are none.
QStringList recordingsIn(const QString &folder)
{
    QStringList files;
    for (const QString &name :
         QDir(folder).entryList({QStringLiteral("*.tqrec")}, QDir::Files, QDir::Name)) {
        files << QDir(folder).filePath(name);
    }
    return files;
}

// Comparing digests keeps a failed EXPECT_EQ to 64 hex digits a side instead of megabytes of
// stream.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

TEST(Recording, AMatchRecordedReplaysIntoAnotherRelayByteForByte)
{
    // Declared before the service, and so destroyed after it: the process has ended by the time
    // its folder is removed.
    QTemporaryDir recordings;
    ScoreboardPeer venueBoard(0, kScoreboardHost);
    const int venuePort = loopback::freePort();
    ServiceProcess venue;
    startRelay(venue, venuePort, venueBoard.port(), recordings.path());

    // A few MiB in pieces of varied sizes, with pauses.
    std::string sent;
    {
        // The source lives only in this block. Its close at the end of the block is what makes the
        // service end the recording, which the wait for "recording ended" relies on.
        SourcePeer source(venuePort);
        const std::string match = patternBytes(3 * 1024 * 1024, 11);
        static constexpr std::size_t kPieces[] = {7, 300, 4096, 70000, 1500, 250000};
        for (std::size_t at = 0, k = 0; at < match.size(); ++k) {
            // The last piece is cut to what remains. One round of the six sizes is 325903 bytes,
            // so nine rounds and five more pieces leave 136698 of the 3145728 bytes, and the
            // sixtieth piece carries those instead of 250000.
            const std::size_t piece = std::min(kPieces[k % std::size(kPieces)], match.size() - at);
            ASSERT_TRUE(source.send(match.substr(at, piece)));
            sent += match.substr(at, piece);
            at += piece;
            if (k % 10 == 0) {
                QThread::msleep(20);
            }
        }
        // The source stays open until the scoreboard has everything, so its close cannot come
        // ahead of bytes still on their way.
        ASSERT_TRUE(waitFor([&] { return venueBoard.receivedSize() == sent.size(); },
                            std::chrono::seconds(30)));
    }
    ASSERT_TRUE(venue.waitForLine(QStringLiteral("recording ended: .*")))
        << venue.log().toStdString();
    const QStringList files = recordingsIn(recordings.path());
    ASSERT_EQ(files.size(), 1);

    const Replay raw = replay({QStringLiteral("--raw"), files[0]});
    ASSERT_EQ(raw.exitCode, 0) << raw.error.toStdString();
    EXPECT_EQ(sha256(raw.output), sha256(QByteArray::fromStdString(sent)));
    const Replay verify = replay({QStringLiteral("--verify"), files[0]});
    EXPECT_EQ(verify.exitCode, 0) << verify.error.toStdString();

    // The rehearsal: the recording is the scoring system of another relay.
    ScoreboardPeer rehearsalBoard(0, kScoreboardHost);
    const int rehearsalPort = loopback::freePort();
    ServiceProcess rehearsal;
    startRelay(rehearsal, rehearsalPort, rehearsalBoard.port());
    const Replay sentAgain =
        replay({files[0], QStringLiteral("--to"), QStringLiteral("127.0.0.1:%1").arg(rehearsalPort),
                QStringLiteral("--speed"), QStringLiteral("0")});
    ASSERT_EQ(sentAgain.exitCode, 0) << sentAgain.error.toStdString();
    // With >= the wait also ends when too many bytes arrive, and the comparison below then fails
    // at once instead of after a timeout.
    ASSERT_TRUE(waitFor([&] { return rehearsalBoard.receivedSize() >= sent.size(); },
                        std::chrono::seconds(30)));
    // EXPECT_TRUE on the comparison keeps both streams out of the failure message.
    EXPECT_TRUE(rehearsalBoard.received() == sent);
}

// A service stopped while the source still sends logs the end of its recording, as the source's
// close does.
TEST(Recording, AStopLogsTheEndOfTheRecording)
{
    QTemporaryDir recordings;
    ScoreboardPeer board(0, kScoreboardHost);
    const int port = loopback::freePort();
    ServiceProcess venue;
    startRelay(venue, port, board.port(), recordings.path());
    SourcePeer source(port);
    ASSERT_TRUE(source.send("hello"));
    ASSERT_TRUE(waitFor([&] { return board.received() == "hello"; }));
    // The stop must find a recording already open, so the test waits for its start to be logged
    // before it signals.
    ASSERT_TRUE(venue.waitForLine(QStringLiteral("recording /.*\\.tqrec")))
        << venue.log().toStdString();
    venue.signal(SIGTERM);
    ASSERT_TRUE(venue.waitForExit());
    const QStringList files = recordingsIn(recordings.path());
    ASSERT_EQ(files.size(), 1);
    // The size is read from the file after the process has exited, so the logged count has to
    // include whatever was written while the recording was being ended.
    EXPECT_TRUE(venue.log().contains(QStringLiteral("recording ended: %1, %2 bytes")
                                         .arg(files[0])
                                         .arg(QFileInfo(files[0]).size())))
        << venue.log().toStdString();
}

TEST(Recording, AServiceKilledMidStreamLeavesAFileThatReadsToWithinASecond)
{
    QTemporaryDir recordings;
    ScoreboardPeer board(0, kScoreboardHost);
    const int port = loopback::freePort();
    ServiceProcess venue;
    startRelay(venue, port, board.port(), recordings.path());

    SourcePeer source(port);
    // What had been sent, and when, each time a piece went.
    std::vector<std::pair<qint64, std::size_t>> sentAt;
    std::string sent;
    QElapsedTimer clock;
    clock.start();
    for (unsigned k = 0; clock.elapsed() < 3000; ++k) {
        const std::string piece = patternBytes(2000, k);
        ASSERT_TRUE(source.send(piece));
        sent += piece;
        // The time is taken after the send, so a piece is never recorded as older than it is. The
        // size is the running total, not that of the piece.
        sentAt.emplace_back(clock.elapsed(), sent.size());
        QThread::msleep(5);
    }
    // Once the scoreboard has every byte, the relay has received them all, so anything absent from
    // the file was lost in recording and not on the way in.
    ASSERT_TRUE(waitFor([&] { return board.receivedSize() == sent.size(); }));
    // Read before the signal, so a piece stamped a second or more before this time was sent at
    // least a second before the kill.
    const qint64 killedAt = clock.elapsed();
    venue.signal(SIGKILL);
    ASSERT_TRUE(venue.waitForExit());

    const QStringList files = recordingsIn(recordings.path());
    ASSERT_EQ(files.size(), 1);
    const Replay verify = replay({QStringLiteral("--verify"), files[0]});
    EXPECT_EQ(verify.exitCode, 0) << "a torn tail is what a crash leaves: "
                                  << verify.output.toStdString() << verify.error.toStdString();
    const Replay raw = replay({QStringLiteral("--raw"), files[0]});
    ASSERT_EQ(raw.exitCode, 0) << raw.error.toStdString();
    // The file may fall short of what was sent, but what it does hold must be the beginning of the
    // stream, without gaps or changes.
    EXPECT_TRUE(sent.starts_with(raw.output.toStdString()));
    // The entries are in order of time, so the last one that passes gives the total. With the kill
    // at 3040 ms the limit is 2040: if piece 350 is stamped 2037 and piece 351 is stamped 2043,
    // the file must hold at least 350 * 2000 = 700000 bytes.
    std::size_t sentASecondBefore = 0;
    for (const auto &[at, size] : sentAt) {
        if (at <= killedAt - 1000) {
            sentASecondBefore = size;
        }
    }
    EXPECT_GE(static_cast<std::size_t>(raw.output.size()), sentASecondBefore)
        << "what was sent more than a second before the kill is in the file";
}

TEST(Recording, TheSettingsCheckRefusesAFolderThatCannotBeRecordedTo)
{
    QTemporaryDir home;
    // A plain file standing where a parent folder would be needed, so that no folder can be made
    // beneath it.
    QFile blocker(home.filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case
    {
        QString recordTo;
        int exitCode;
        QString said; // in the refusal
    };
    // The first folder does not exist yet, nor does its parent, and is still accepted; a relative
    // path and a path through a plain file are refused.
    const Case cases[] = {
        {home.filePath(QStringLiteral("new/recordings")), 0, {}},
        {QStringLiteral("recordings"), 78, QStringLiteral("not an absolute path")},
        {home.filePath(QStringLiteral("a-file/recordings")), 78, QStringLiteral("is not a folder")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recordTo.toStdString());
        // A new process for each case brings its own home and settings file, so no case sees the
        // log or settings of the one before.
        ServiceProcess check;
        check.writeSettings(relayLines(loopback::freePort(), 4000, c.recordTo)
                            << QStringLiteral("RecordKeepDays=30"));
        check.start(checkConfigArguments(check.settingsPath()));
        ASSERT_TRUE(check.waitForExit());
        EXPECT_EQ(check.exitCode(), c.exitCode) << check.log().toStdString();
        EXPECT_TRUE(check.log().contains(c.said)) << check.log().toStdString();
    }
}

} // namespace
