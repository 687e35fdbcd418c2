// tresqual-replay sending a recording to a listener of the test's own on loopback, as it would
// to a relay's source port: the bytes, their order, their spacing, --from, --loop, and the
// ways a connection fails.

#include "replay/ReplayProcess.h"
#include "replay/TestRecording.h"
#include "support/Loopback.h"
#include "support/Peers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What one connection delivered. The running totals in reads let arrivalOf turn a byte count into
// a time, whatever way TCP cut or joined the chunks.
struct Received
{
    std::string bytes;
    std::vector<std::pair<Clock::time_point, std::size_t>> reads; // when, and the total by then
    bool ended = false; // the sender closed the connection in order
};

// Accepts one connection on listener, then reads it until it ends, until enough bytes came or
// the deadline passes. Before returning, resetAfter bytes (when given) reset it.
Received receive(int listener, std::size_t enough = std::string::npos,
                 std::chrono::seconds deadline = 30s)
{
    Received received;
    // Counted from before the connection is accepted, so the wait for the sender comes out of the
    // reading time.
    const Clock::time_point end = Clock::now() + deadline;
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 30000) != 1) {
        ADD_FAILURE() << "no connection came";
        return received;
    }
    const UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    char piece[65536];
    while (Clock::now() < end && received.bytes.size() < enough) {
        pollfd readable{connection.get(), POLLIN, 0};
        // A short poll, so that a silent sender cannot keep the loop from checking its deadline
        // again.
        if (::poll(&readable, 1, 100) != 1) {
            continue;
        }
        const ssize_t count = ::recv(connection.get(), piece, sizeof piece, 0);
        if (count <= 0) {
            // recv gives 0 for an orderly close and a negative value for an error such as a reset;
            // only the first sets ended.
            received.ended = count == 0;
            break;
        }
        // The whole read is kept, so bytes may end up longer than enough.
        received.bytes.append(piece, static_cast<std::size_t>(count));
        received.reads.emplace_back(Clock::now(), received.bytes.size());
    }
    return received;
}

// When the first total bytes had all come.
Clock::time_point arrivalOf(const Received &received, std::size_t total)
{
    for (const auto &[when, bytes] : received.reads) {
        // With totals of 6, 13 and 18, asking for 13 gives the time of the second read. Chunks
        // that came in one read share its time.
        if (bytes >= total) {
            return when;
        }
    }
    ADD_FAILURE() << "the first " << total << " bytes never came";
    return Clock::time_point::max();
}

// The listener is open before a test starts the replay, so a connection can wait in its backlog
// until receive accepts it. Runs within a test share m_process and must follow each other:
// exitCode waits for one to end before start is called again.
class ReplaySend : public ::testing::Test
{
protected:
    QString write(const std::string &bytes)
    {
        // Counting up first gives run1.tqrec, run2.tqrec and so on, so one test can keep several
        // recordings side by side.
        const QString path = m_folder.filePath(QStringLiteral("run%1.tqrec").arg(++m_files));
        testrecording::writeFile(path, bytes);
        return path;
    }
    QString target() const
    {
        return QStringLiteral("127.0.0.1:%1").arg(loopback::localPort(m_listener.get()));
    }
    void start(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(TRESQUAL_REPLAY_EXECUTABLE), arguments);
        ASSERT_TRUE(m_process.waitForStarted());
    }
    int exitCode()
    {
        // Standard error is complete only once the process has ended, so tests read it after this
        // call.
        EXPECT_TRUE(m_process.waitForFinished(60000));
        return m_process.exitCode();
    }
    void TearDown() override
    {
        // The --loop test leaves its replay running, and a failed assertion can too; it is ended
        // here before the members are destroyed.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QTemporaryDir m_folder;
    int m_files = 0;
    UniqueFd m_listener = loopback::listenOn();
    QProcess m_process;
};

TEST_F(ReplaySend, AtSpeedZeroSendsExactlyTheRecordedBytesInOrder)
{
    testrecording::Encoder run;
    std::string sent;
    // Chunk sizes from one byte to the largest a record holds, a second apart: the spacing is
    // not kept at speed 0.
    const std::size_t sizes[] = {1, 1024 * 1024, 7, 65536, 65537, 300, 1460, 200000, 2};
    std::int64_t time = 0;
    for (int round = 0; round < 4; ++round) {
        for (const std::size_t size : sizes) {
            // The seed is the number of bytes so far, which grows with each chunk, so chunks of
            // equal size get different seeds in each round.
            const std::string chunk = patternBytes(size, static_cast<unsigned>(sent.size()));
            run.chunk(time, chunk);
            sent += chunk;
            // 36 chunks put the last one at 35 s, beyond the 30 s that receive allows: a replay
            // that kept the spacing would be cut off with ended still false.
            time += 1000000;
        }
    }
    run.end(time);
    // By name, as an operator writes it.
    start({write(run.bytes()), QStringLiteral("--to"),
           QStringLiteral("localhost:%1").arg(loopback::localPort(m_listener.get())),
           QStringLiteral("--speed"), QStringLiteral("0")});
    const Received received = receive(m_listener.get());
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.bytes.size(), sent.size());
    // Compared as a bool, since EXPECT_EQ would print both strings, more than 5 MB each, on a
    // failure.
    EXPECT_TRUE(received.bytes == sent) << "the bytes differ";
    EXPECT_EQ(exitCode(), 0) << m_process.readAllStandardError().toStdString();
}

TEST_F(ReplaySend, AtSpeedOneKeepsTheRecordedSpacing)
{
    testrecording::Encoder run;
    // Times are in microseconds, so the chunks lie 0.3 s apart. No --speed is given: the default
    // has to keep the spacing.
    run.chunk(0, "first ").chunk(300000, "second ").chunk(600000, "third").end(700000);
    start({write(run.bytes()), QStringLiteral("--to"), target()});
    const Received received = receive(m_listener.get());
    EXPECT_EQ(received.bytes, "first second third");
    EXPECT_EQ(exitCode(), 0);
    // The totals after each chunk: 6 for "first ", 13 with "second ", 18 with "third".
    const Clock::time_point first = arrivalOf(received, 6);
    const Clock::time_point second = arrivalOf(received, 13);
    const Clock::time_point third = arrivalOf(received, 18);
    // Never early; late only within a bound that no loaded machine reaches.
    EXPECT_GE(second - first, 250ms);
    EXPECT_GE(third - second, 250ms);
    EXPECT_LT(third - first, 10s);
}

TEST_F(ReplaySend, FromStartsAtTheFirstChunkAtOrAfterItWithoutWaitingForIt)
{
    testrecording::Encoder run;
    // --from is in seconds and falls between the chunks at 0 s and 60 s, so "early " has to be
    // left out.
    run.chunk(0, "early ").chunk(60000000, "late ").chunk(60200000, "last").end(60300000);
    // At speed 1: the chunk at 60 s is the first sent, at once, and the next 0.2 s after it.
    const Clock::time_point began = Clock::now();
    start({write(run.bytes()), QStringLiteral("--to"), target(), QStringLiteral("--from"),
           QStringLiteral("30")});
    const Received received = receive(m_listener.get());
    EXPECT_EQ(received.bytes, "late last");
    EXPECT_EQ(exitCode(), 0);
    // "late " ends at byte 5 and "last" at byte 9; 150 ms leaves some room below the recorded 200.
    EXPECT_GE(arrivalOf(received, 9) - arrivalOf(received, 5), 150ms);
    // Waiting from 30 s to the chunk at 60 s would already take twice this bound.
    EXPECT_LT(Clock::now() - began, 15s) << "it waited for the time before --from";
}

TEST_F(ReplaySend, LoopStartsOverOnTheSameConnection)
{
    testrecording::Encoder run;
    run.chunk(0, "one,").chunk(10, "two;").end(20);
    start({write(run.bytes()), QStringLiteral("--to"), target(), QStringLiteral("--speed"),
           QStringLiteral("0"), QStringLiteral("--loop")});
    // A round is the 8 bytes "one,two;", so this reads at least 50 rounds. A loop has no end of
    // its own, hence the limit.
    const Received received = receive(m_listener.get(), 8 * 50);
    ASSERT_GE(received.bytes.size(), 8u * 50);
    std::string expected;
    while (expected.size() < received.bytes.size()) {
        expected += "one,two;";
    }
    // The last read can stop in the middle of a round, so the expected text is cut to the length
    // received.
    EXPECT_EQ(received.bytes, expected.substr(0, received.bytes.size()));
    // A round that opened a connection of its own would show up here, waiting to be accepted.
    EXPECT_FALSE(loopback::hasWaitingConnection(m_listener.get()));
    EXPECT_EQ(m_process.state(), QProcess::Running);
}

TEST_F(ReplaySend, ADamagedRecordStopsItAfterWhatCameBeforeUnlessSkipped)
{
    testrecording::Encoder run;
    run.chunk(0, "kept ").chunk(10, "damaged ").chunk(20, "after").end(30);
    const std::int64_t damaged = run.offset(1);
    // A record's payload follows 21 bytes: marker 4, type 1, length 4, time 8, checksum 4. This
    // turns the "d" of "damaged " into "D", so the checksum no longer matches while the length
    // still leads to the next record.
    run.bytes()[static_cast<std::size_t>(damaged) + 21] ^= 0x20;
    const QString path = write(run.bytes());

    start({path, QStringLiteral("--to"), target(), QStringLiteral("--speed"), QStringLiteral("0")});
    EXPECT_EQ(receive(m_listener.get()).bytes, "kept ");
    // Has to come before the next start: it makes the error output complete and leaves m_process
    // free for the second run.
    EXPECT_EQ(exitCode(), 1);
    EXPECT_TRUE(m_process.readAllStandardError().contains(
        QStringLiteral("offset %1 is damaged").arg(damaged).toUtf8()));

    start({path, QStringLiteral("--to"), target(), QStringLiteral("--speed"), QStringLiteral("0"),
           QStringLiteral("--skip-damaged")});
    EXPECT_EQ(receive(m_listener.get()).bytes, "kept after");
    EXPECT_EQ(exitCode(), 0);
}

// A record time from a damaged clock or a crafted file would hold the replay for years: a gap
// longer than --max-gap (a day unless told) is refused before anything is sent, and --info
// names it.
TEST_F(ReplaySend, AGapLongerThanMaxGapIsRefusedBeforeAnythingIsSent)
{
    constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
    testrecording::Encoder lateChunk;
    lateChunk.chunk(0, "first ").chunk(kForever, "never").end(kForever);
    testrecording::Encoder lateEnd;
    // Here the long gap lies between the last chunk and the end record, not between two chunks.
    lateEnd.chunk(0, "only").end(kForever);
    testrecording::Encoder twoSeconds;
    twoSeconds.chunk(0, "a").chunk(2000000, "b").end(2000000);
    // The order matters: the checks after the loop take the files at 0 and 2 by index.
    const struct
    {
        QString file;
        QStringList options;
    } refusedCases[] = {
        {write(lateChunk.bytes()), {}},
        {write(lateEnd.bytes()), {QStringLiteral("--loop")}},
        {write(twoSeconds.bytes()), {QStringLiteral("--max-gap"), QStringLiteral("1.5")}},
    };
    for (const auto &refused : refusedCases) {
        const ReplayRun result = runReplay(
            QStringList{refused.file, QStringLiteral("--to"), target()} + refused.options);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.error.contains("longer than --max-gap") &&
                    result.error.contains("nothing was sent"))
            << result.error.toStdString();
        // The kernel completes a connection to a listening socket before anyone accepts it, so
        // even a replay that connected and sent nothing would be seen here.
        EXPECT_FALSE(loopback::hasWaitingConnection(m_listener.get()));
    }
    const ReplayRun info = runReplay({QStringLiteral("--info"), refusedCases[0].file});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_TRUE(info.output.contains("gap beyond --max-gap: a gap of 9223372036854.775807 s "
                                     "before the record at 9223372036854.775807 s"))
        << info.output.toStdString();

    // The limit now equals the 2 s gap. Only a longer gap is refused, so the file that failed at
    // 1.5 is sent whole.
    start({refusedCases[2].file, QStringLiteral("--to"), target(), QStringLiteral("--speed"),
           QStringLiteral("0"), QStringLiteral("--max-gap"), QStringLiteral("2")});
    EXPECT_EQ(receive(m_listener.get()).bytes, "ab");
    EXPECT_EQ(exitCode(), 0);
}

TEST_F(ReplaySend, ARefusedConnectionEndsWithOneAndSaysSo)
{
    testrecording::Encoder run;
    run.chunk(0, "score").end(10);
    // Nothing listens on this port, unlike the fixture's own, so the kernel refuses the
    // connection.
    const int closedPort = loopback::freePort();
    const ReplayRun result = runReplay({write(run.bytes()), QStringLiteral("--to"),
                                        QStringLiteral("127.0.0.1:%1").arg(closedPort)});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.error.contains(
        "cannot connect to 127.0.0.1:" + QByteArray::number(closedPort) + ": Connection refused"))
        << result.error.toStdString();
}

TEST_F(ReplaySend, AConnectionResetMidRunEndsWithOneAndSaysSo)
{
    testrecording::Encoder run;
    run.chunk(0, "before ").chunk(500000, "after the reset ").chunk(600000, "more").end(700000);
    start({write(run.bytes()), QStringLiteral("--to"), target()});
    // Accepted by hand, because receive would close the connection itself when it returns.
    pollfd waiting{m_listener.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 30000), 1);
    UniqueFd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // Reset once the run is under way: the first chunk has come.
    std::string first(7, '\0');
    // MSG_WAITALL holds out for all 7 bytes, so a first chunk that arrives in parts does not fail
    // the test.
    ASSERT_EQ(::recv(connection.get(), first.data(), first.size(), MSG_WAITALL), 7);
    EXPECT_EQ(first, "before ");
    // Lingering switched on with a time of 0 makes the close below send a reset instead of an
    // orderly end.
    const linger abortive{1, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    connection.reset();
    EXPECT_EQ(exitCode(), 1);
    const QByteArray error = m_process.readAllStandardError();
    // Either error is right: a socket reports the reset once, and sends after that fail with a
    // broken pipe.
    EXPECT_TRUE(error.contains("the connection to 127.0.0.1:") &&
                (error.contains("Connection reset by peer") || error.contains("Broken pipe")))
        << error.toStdString();
}

} // namespace
