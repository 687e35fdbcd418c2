// tresqual-replay against a real relay on loopback: its verdict is the relay's, so that a
// rehearsal that the relay refused or cut short never ends as if it had been taken.

#include "replay/TestRecording.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ReplayToRelay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        engine.SetListenAfterSource(true);
    }

    // Starts the relay, taking sources from allow only (empty: from anyone), with one
    // scoreboard.
    void startRelay(const char *allow)
    {
        config.port = loopback::freePort();
        std::string bad;
        ASSERT_TRUE(config.sourceAllow.parse(allow, bad)) << bad;
        config.scoreboards = {ScoreboardTarget{QStringLiteral("127.0.0.1"), board.port(), true}};
        QString error;
        ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
        ASSERT_TRUE(engine.Start(config.port));
        ASSERT_TRUE(waitFor([&] { return engine.linkState(0) == RelayEngine::LinkState::Live; }));
    }

    // A recording of chunks of bytes; the run's end after them.
    QString write(const std::vector<std::string> &chunks)
    {
        testrecording::Encoder run;
        std::int64_t time = 0;
        for (const std::string &chunk : chunks) {
            run.chunk(time, chunk);
            time += 1000;
        }
        run.end(time);
        const QString path = m_folder.filePath(QStringLiteral("run%1.tqrec").arg(++m_files));
        testrecording::writeFile(path, run.bytes());
        return path;
    }

    // bytes as chunks that a record holds whole.
    static std::vector<std::string> pieces(const std::string &bytes)
    {
        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < bytes.size(); at += 1000 * 1000) {
            chunks.push_back(bytes.substr(at, 1000 * 1000));
        }
        return chunks;
    }

    struct Verdict
    {
        int exitCode = -1;
        QString error;
    };
    // Replays file at speed 0 while the relay runs on this thread.
    Verdict replay(const QString &file)
    {
        QProcess process;
        process.start(QStringLiteral(TRESQUAL_REPLAY_EXECUTABLE),
                      {file, QStringLiteral("--to"),
                       QStringLiteral("127.0.0.1:%1").arg(config.port), QStringLiteral("--speed"),
                       QStringLiteral("0")});
        EXPECT_TRUE(process.waitForStarted());
        EXPECT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; },
                            std::chrono::seconds(60)));
        return Verdict{process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
    }

    QTemporaryDir m_folder;
    int m_files = 0;
    RelayConfig config;
    TestEngine engine;
    ScoreboardPeer board;
};

TEST_F(ReplayToRelay, ATakenReplayEndsWithZero)
{
    startRelay("");
    const std::string big = patternBytes(3 * 1000 * 1000, 1);
    const Verdict small = replay(write({"score 1:0"}));
    EXPECT_EQ(small.exitCode, 0) << small.error.toStdString();
    const Verdict large = replay(write(pieces(big)));
    EXPECT_EQ(large.exitCode, 0) << large.error.toStdString();
    EXPECT_TRUE(waitFor([&] { return board.receivedSize() == 9 + big.size(); }));
    EXPECT_TRUE(board.received() == "score 1:0" + big);
}

// A relay whose SourceAllow leaves the replay's address out closes at once: however little or
// much the recording holds, the replay ends with 1 and says that the relay did not take it.
TEST_F(ReplayToRelay, ARefusedReplayEndsWithOneAndSaysSo)
{
    startRelay("10.0.0.0/8");
    const std::string big = patternBytes(3 * 1000 * 1000, 2);
    const QString files[] = {write({"score 1:0"}), write({"a", "b", "c"}), write(pieces(big))};
    int runs = 0;
    for (int round = 0; round < 3; ++round) {
        for (const QString &file : files) {
            const Verdict verdict = replay(file);
            ++runs;
            EXPECT_EQ(verdict.exitCode, 1) << file.toStdString();
            EXPECT_TRUE(verdict.error.contains(QStringLiteral("refused the source")) ||
                        verdict.error.contains(QStringLiteral("the connection to 127.0.0.1:")))
                << verdict.error.toStdString();
        }
    }
    EXPECT_TRUE(waitFor([&] { return engine.sourcesRefused() == runs; }));
    EXPECT_EQ(board.receivedSize(), 0u);
}

} // namespace
