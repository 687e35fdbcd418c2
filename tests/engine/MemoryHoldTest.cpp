// The relay when its journal runs out of memory: the source is held back until the slowest
// reading scoreboard has left the memory that can then be freed, so that no scoreboard loses a
// byte for it.

#include "engine/RelayEngine.h"
#include "support/CheckingScoreboard.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using LinkState = RelayEngine::LinkState;
const QString kLoopback = QStringLiteral("127.0.0.1");

// A journal with room for cap bytes of chunks: the runs that a reader still holds count against
// it until the reader leaves them, as memory does when the system has no more.
class CappedJournal : public PacketJournal
{
public:
    explicit CappedJournal(std::int64_t cap)
        : m_cap(cap)
    {}

protected:
    void *allocateChunk(std::size_t bytes) override
    {
        if (m_runs.empty() || m_runs.back().lock() != currentRun()) {
            m_runs.push_back(currentRun());
        }
        while (m_runs.front().expired()) {
            m_runs.erase(m_runs.begin());
        }
        // Every run from the oldest still held on is alive: each holds the next.
        const std::int64_t held = endOffset() - m_runs.front().lock()->startOffset;
        if (held + static_cast<std::int64_t>(bytes) > m_cap) {
            return nullptr;
        }
        return PacketJournal::allocateChunk(bytes);
    }
    // Its reserve, once spent, is not made again.
    bool mapReserve(JournalArena &) override { return false; }

private:
    std::int64_t m_cap;                            // bytes of chunks that fit
    std::vector<std::weak_ptr<JournalRun>> m_runs; // every run seen, oldest first
};

constexpr std::int64_t kCapBytes = 4 * 1024 * 1024;

// The relay keeping its bytes in a journal of kCapBytes.
class CappedEngine : public RelayEngine
{
public:
    CappedEngine()
        : RelayEngine(kClientCount, nullptr, std::make_unique<CappedJournal>(kCapBytes))
    {}

    // Gives up a link whose scoreboard takes nothing after timeout.
    void setStallTimeout(std::chrono::milliseconds timeout)
    {
        RelayTimes times = this->times();
        times.stallTimeout = timeout;
        setTimes(times);
    }
};

class MemoryHold : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        RelayConfig config;
        config.port = loopback::freePort();
        config.journalLimitMiB = 0; // the journal keeps everything it can
        ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
        QObject::connect(&engine, &RelayEngine::linkDied,
                         [this](int i, int code, bool) { deaths.emplace_back(i, code); });
    }
    void link(int i, int port)
    {
        engine.ConnectClient(i, kLoopback, port);
        ASSERT_TRUE(waitFor([&] { return engine.linkState(i) == LinkState::Live; }));
    }

    CappedEngine engine;
    std::vector<std::pair<int, int>> deaths; // slot, errno
};

// Scoreboards that read a little slower than the others, or one that reads nothing at all
// (cut by the stall guard, not by the memory): every other scoreboard gets every byte in order,
// and the source was held back rather than anything dropped.
struct Reader
{
    const char *name;
    CheckingScoreboard::Pace pace; // of the third scoreboard; the first two read fast
};

class MemoryHoldReaders : public MemoryHold, public ::testing::WithParamInterface<Reader>
{
};

TEST_P(MemoryHoldReaders, EveryReadingScoreboardGetsEveryByte)
{
    using Pace = CheckingScoreboard::Pace;
    engine.setStallTimeout(std::chrono::seconds(2));
    const std::string bytes = patternBytes(24u * 1024 * 1024, 9);
    CheckingScoreboard fast(bytes, Pace::Fast);
    CheckingScoreboard alsoFast(bytes, Pace::Fast);
    // Some 13 MB a second: far behind the others, however slow the machine.
    CheckingScoreboard third(bytes, GetParam().pace, std::chrono::milliseconds(5));
    link(0, fast.port());
    link(1, alsoFast.port());
    link(2, third.port());

    SourcePeer source(engine.listeningPort());
    std::thread sender([&] { source.send(bytes); });
    const bool delivered = waitFor(
        [&] {
            return fast.matched() == bytes.size() && alsoFast.matched() == bytes.size() &&
                   (GetParam().pace == Pace::Never || third.matched() == bytes.size());
        },
        std::chrono::seconds(60));
    sender.join();
    ASSERT_TRUE(delivered) << fast.matched() << " " << alsoFast.matched() << " " << third.matched();
    EXPECT_FALSE(fast.mismatched() || alsoFast.mismatched() || third.mismatched());
    EXPECT_GT(engine.sourceHolds(), 0) << "memory never ran out: the test shows nothing";
    EXPECT_NE(engine.sourceFigures().state, SourceFigures::State::HeldBack);
    EXPECT_EQ(engine.sourceFigures().chunksLost, 0);
    EXPECT_EQ(engine.sourceFigures().bytes, static_cast<std::int64_t>(bytes.size()));
    if (GetParam().pace == Pace::Never) {
        ASSERT_EQ(deaths.size(), 1u);
        EXPECT_EQ(deaths[0], std::make_pair(2, ETIMEDOUT)) << "cut by the stall guard";
    } else {
        EXPECT_TRUE(deaths.empty()) << "slot " << deaths[0].first << " error " << deaths[0].second;
        EXPECT_EQ(engine.linkState(2), LinkState::Live);
    }
    EXPECT_EQ(engine.linkState(0), LinkState::Live);
    EXPECT_EQ(engine.linkState(1), LinkState::Live);
}

INSTANTIATE_TEST_SUITE_P(Paces, MemoryHoldReaders,
                         ::testing::Values(Reader{"Slow", CheckingScoreboard::Pace::Slow},
                                           Reader{"Never", CheckingScoreboard::Pace::Never}),
                         [](const auto &param) { return param.param.name; });

// With no scoreboard linked there is nobody to wait for: the journal lets its past go, as it
// always did, and the source is never held.
TEST_F(MemoryHold, NoScoreboardLinkedLetsThePastGo)
{
    const std::string bytes = patternBytes(12u * 1024 * 1024, 10);
    SourcePeer source(engine.listeningPort());
    std::thread sender([&] { source.send(bytes); });
    const bool taken = waitFor(
        [&] { return engine.sourceFigures().bytes == static_cast<std::int64_t>(bytes.size()); },
        std::chrono::seconds(30));
    sender.join();
    ASSERT_TRUE(taken);
    EXPECT_EQ(engine.sourceHolds(), 0);
    EXPECT_EQ(engine.sourceFigures().chunksLost, 0);
    EXPECT_FALSE(engine.isJournalComplete());

    // A scoreboard linked now gets the live stream.
    const std::string later = "after the shortage";
    CheckingScoreboard board(later, CheckingScoreboard::Pace::Fast);
    link(0, board.port());
    ASSERT_TRUE(source.send(later));
    EXPECT_TRUE(waitFor([&] { return board.matched() == later.size(); }));
}

// A source that cannot be held back by TCP (a stream read from Redis) offers its bytes and,
// short of memory, is told how many were kept: it offers the rest again later, reading no
// further meanwhile, and no scoreboard is cut for it.
TEST_F(MemoryHold, BridgedSourceOffersAgainWhatWasNotKept)
{
    const std::string bytes = patternBytes(16u * 1024 * 1024, 11);
    CheckingScoreboard fast(bytes, CheckingScoreboard::Pace::Fast);
    CheckingScoreboard slow(bytes, CheckingScoreboard::Pace::Slow, std::chrono::milliseconds(5));
    link(0, fast.port());
    link(1, slow.port());
    SourceSink &sink = engine.sourceSink();
    sink.sourceConnected(SourceIdentity{SourceIdentity::Kind::Stream, QStringLiteral("a stream")});
    sink.beginRun();

    // As the stream's reader does: a read's bytes at once, then what is left until it is kept.
    constexpr std::size_t kReadBytes = 64 * 1024;
    std::size_t offered = 0;
    std::size_t shortfalls = 0;
    const bool taken = waitFor(
        [&] {
            const std::size_t size = std::min(kReadBytes, bytes.size() - offered);
            const std::size_t kept = sink.append(bytes.data() + offered, size, true);
            sink.forward();
            shortfalls += kept < size ? 1 : 0;
            offered += kept;
            return offered == bytes.size();
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(taken) << offered;
    EXPECT_GT(shortfalls, 0u) << "memory never ran out: the test shows nothing";
    EXPECT_TRUE(
        waitFor([&] { return fast.matched() == bytes.size() && slow.matched() == bytes.size(); },
                std::chrono::seconds(60)))
        << fast.matched() << " " << slow.matched();
    EXPECT_FALSE(fast.mismatched() || slow.mismatched());
    EXPECT_TRUE(deaths.empty()) << "slot " << deaths[0].first << " error " << deaths[0].second;
    EXPECT_EQ(engine.sourceFigures().chunksLost, 0);
    EXPECT_NE(engine.sourceFigures().state, SourceFigures::State::HeldBack);
}

} // namespace
