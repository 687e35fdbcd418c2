// The relay engine on its own, under a QCoreApplication with no window: links that connect,
// replay and send without ever holding up the others.

#include "boards/ScoreboardLink.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/RunEventsFor.h"
#include "support/TestClock.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using LinkState = RelayEngine::LinkState;
const QString kLoopback = QStringLiteral("127.0.0.1");

// A source that sends a small message every few milliseconds until it is stopped, as a
// scoring system does during a match. Keeps what it sent.
class SteadySource
{
public:
    explicit SteadySource(int port)
        : m_peer(port)
        , m_thread([this] { run(); })
    {}
    ~SteadySource() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::string sent() const
    {
        const std::lock_guard lock(m_mutex);
        return m_sent;
    }
    SourcePeer &peer() { return m_peer; }

private:
    void run()
    {
        for (unsigned k = 0; !m_stop; ++k) {
            const std::string message = patternBytes(100, k);
            {
                const std::lock_guard lock(m_mutex);
                m_sent += message;
            }
            m_peer.send(message);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    SourcePeer m_peer;
    mutable std::mutex m_mutex;
    std::string m_sent;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

class RelayEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        ASSERT_TRUE(engine.Start(loopback::freePort()));
    }

    void link(int i, int port) { engine.ConnectClient(i, kLoopback, port); }
    bool waitForState(int i, LinkState state)
    {
        return waitFor([&] { return engine.linkState(i) == state; }, std::chrono::seconds(30));
    }
    std::unique_ptr<SteadySource> connectSteadySource()
    {
        auto source = std::make_unique<SteadySource>(engine.listeningPort());
        EXPECT_TRUE(waitFor([&] { return engine.isSourceConnected(); }));
        return source;
    }
    // Appends count chunks of size bytes to the journal, as if they had been received.
    std::string seedJournal(int count, int size)
    {
        const std::string bytes = patternBytes(static_cast<std::size_t>(count * size), 7);
        for (int k = 0; k < count; ++k) {
            engine.testJournal().JournalAppend(bytes.data() + k * size, size);
        }
        return bytes;
    }

    // Runs the relay in the test's time from now on, moved by hand through clock.
    void useTestClock() { engine.setClock(clock); }

    TestClock clock; // the relay's time once useTestClock() ran
    TestEngine engine;
    FailureLog log{engine};
};

// A scoreboard that does not answer is being linked while two others receive a steady
// stream: they keep receiving all along, and every byte reaches them; the attempt ends with
// the failed connect's report once its time is up.
TEST_F(RelayEngineTest, ScoreboardThatDoesNotAnswerHoldsUpNobody)
{
    ScoreboardPeer first;
    ScoreboardPeer second;
    UnansweringPeer silent;
    engine.setLinkTimeouts(std::chrono::seconds(3));
    link(0, first.port());
    link(1, second.port());
    ASSERT_TRUE(waitForState(0, LinkState::Live) && waitForState(1, LinkState::Live));
    auto source = connectSteadySource();

    link(2, silent.port());
    EXPECT_EQ(engine.linkState(2), LinkState::Connecting);
    const std::size_t atLink = first.receivedSize();
    ASSERT_TRUE(waitFor([&] {
        return first.receivedSize() > atLink + 2000 && second.receivedSize() > atLink + 2000;
    }));
    EXPECT_EQ(engine.linkState(2), LinkState::Connecting) << "the others moved while it connected";

    ASSERT_TRUE(waitFor([&] { return !log.failures().empty(); }));
    EXPECT_EQ(log.failures()[0].kind, RelayFailure::Kind::Link);
    EXPECT_EQ(log.failures()[0].slot, 2);
    EXPECT_EQ(log.failures()[0].caption, QStringLiteral("Init client #3"));
    EXPECT_EQ(log.failures()[0].text,
              QStringLiteral("Can't connect to specified IP & port!\r\nError = 110."));
    EXPECT_EQ(engine.linkState(2), LinkState::None);

    source->stop();
    const std::string sent = source->sent();
    ASSERT_TRUE(waitFor([&] {
        return first.receivedSize() == sent.size() && second.receivedSize() == sent.size();
    }));
    EXPECT_TRUE(first.received() == sent);
    EXPECT_TRUE(second.received() == sent);
}

// A late scoreboard that reads slowly replays a large journal while the live stream goes on
// to another: both get every byte exactly once and in order, the live one without waiting.
TEST_F(RelayEngineTest, SlowReplayHoldsUpNobodyAndLosesNothing)
{
    ScoreboardPeer live;
    ScoreboardPeer slow;
    link(0, live.port());
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    auto source = connectSteadySource();
    ASSERT_TRUE(waitFor([&] { return engine.journalCount() > 0; }));
    seedJournal(4000, 4096); // 16 MiB among the first messages

    slow.setReading(false);
    link(1, slow.port());
    ASSERT_TRUE(waitForState(1, LinkState::Replaying));
    // The live scoreboard takes the whole journal and more of the stream meanwhile.
    const auto atLink = static_cast<std::size_t>(engine.journalBytes());
    ASSERT_TRUE(waitFor([&] { return live.receivedSize() > atLink + 2000; }));
    EXPECT_EQ(engine.linkState(1), LinkState::Replaying);

    slow.setReading(true);
    ASSERT_TRUE(waitForState(1, LinkState::Live));
    source->stop();
    ASSERT_TRUE(waitFor([&] {
        return live.receivedSize() == engine.journalContents().size() &&
               slow.receivedSize() == engine.journalContents().size();
    }));
    EXPECT_TRUE(live.received() == engine.journalContents());
    EXPECT_TRUE(slow.received() == engine.journalContents());
}

// Unticking while a link connects or replays, and Stop while one connects, cancel it: no
// report, the scoreboard's connection is closed.
TEST_F(RelayEngineTest, CancellingALinkThatIsNotLiveReportsNothing)
{
    UnansweringPeer silent;
    link(0, silent.port());
    EXPECT_EQ(engine.linkState(0), LinkState::Connecting);
    engine.core().slot(0).close();
    EXPECT_EQ(engine.linkState(0), LinkState::None);

    ScoreboardPeer stalled;
    stalled.setReading(false);
    seedJournal(4000, 4096);
    link(1, stalled.port());
    ASSERT_TRUE(waitForState(1, LinkState::Replaying));
    engine.core().slot(1).close();
    EXPECT_EQ(engine.linkState(1), LinkState::None);
    stalled.setReading(true);
    EXPECT_TRUE(waitFor([&] { return stalled.closedByRelay(); }));

    link(2, silent.port());
    EXPECT_EQ(engine.linkState(2), LinkState::Connecting);
    engine.Stop();
    EXPECT_EQ(engine.linkState(2), LinkState::None);
    // No report of the cancelled links comes late either.
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(log.failures().empty());
}

// A new source clears the journal while a scoreboard still replays the old one: it gets the
// old journal to its end and then the new source's bytes, exactly what the live one got.
TEST_F(RelayEngineTest, SourceReplacedDuringAReplayLeavesNoHole)
{
    ScoreboardPeer live;
    ScoreboardPeer replaying;
    link(0, live.port());
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    SourcePeer first(engine.listeningPort());
    ASSERT_TRUE(waitFor([&] { return engine.isSourceConnected(); }));
    const std::string old = patternBytes(8u * 1024 * 1024, 3);
    std::thread sender([&] { first.send(old); });
    ASSERT_TRUE(waitFor([&] { return live.receivedSize() == old.size(); }));
    sender.join();

    replaying.setReading(false);
    link(1, replaying.port());
    ASSERT_TRUE(waitForState(1, LinkState::Replaying));
    SourcePeer second(engine.listeningPort());
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(second.send("after the replacement"));
    ASSERT_TRUE(waitFor([&] { return engine.journalCount() == 1; }));
    const std::string expected = old + "after the replacement";
    ASSERT_TRUE(waitFor([&] { return live.receivedSize() == expected.size(); }));

    replaying.setReading(true);
    ASSERT_TRUE(waitFor([&] { return replaying.receivedSize() == expected.size(); }));
    EXPECT_TRUE(live.received() == expected);
    EXPECT_TRUE(replaying.received() == expected);
    EXPECT_TRUE(waitForState(1, LinkState::Live));
    EXPECT_TRUE(log.failures().empty());
}

// Several links started together connect at once: one that does not answer first in line
// holds up neither the next nor the source.
// An address that is not one scoreboard's, however a program or a settings file spells it, is
// refused before any connect, with the same report.
TEST_F(RelayEngineTest, AddressThatIsNoScoreboardsIsRefusedBeforeAnyConnect)
{
    const char *addresses[kClientCount] = {"a b", "127.1", "", "0.0.0.0", "255.255.255.255"};
    for (int i = 0; i < kClientCount; ++i) {
        engine.ConnectClient(i, QString::fromLatin1(addresses[i]), 9);
        EXPECT_EQ(engine.linkState(i), LinkState::None) << addresses[i];
    }
    ASSERT_EQ(log.failures().size(), static_cast<std::size_t>(kClientCount));
    for (const RelayFailure &failure : log.failures()) {
        EXPECT_EQ(failure.kind, RelayFailure::Kind::Link);
        EXPECT_EQ(failure.text, QStringLiteral("Wrang IP address!\r\nError = 22."))
            << addresses[failure.slot];
    }
}

TEST_F(RelayEngineTest, LinksStartedTogetherConnectAtOnce)
{
    UnansweringPeer silent;
    ScoreboardPeer board;
    link(0, silent.port());
    link(1, board.port());
    ASSERT_TRUE(waitForState(1, LinkState::Live));
    EXPECT_EQ(engine.linkState(0), LinkState::Connecting);
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(source.send("through"));
    EXPECT_TRUE(waitFor([&] { return board.received() == "through"; }));
}

// A link that drains after Stop and whose scoreboard takes nothing more is closed once its
// time is up, and what it held goes with it.
TEST_F(RelayEngineTest, DrainThatNeverProgressesIsClosed)
{
    ScoreboardPeer stalled;
    link(0, stalled.port());
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    engine.setLinkTimeouts(std::chrono::minutes(10));
    stalled.setReading(false);
    SourcePeer source(engine.listeningPort());
    const std::string bytes = patternBytes(16u * 1024 * 1024, 2);
    std::thread sender([&] { source.send(bytes); });
    ASSERT_TRUE(
        waitFor([&] { return engine.journalBytes() == static_cast<std::int64_t>(bytes.size()); }));
    sender.join();

    engine.setLinkTimeouts(std::chrono::milliseconds(500));
    engine.Stop();
    EXPECT_EQ(engine.linkState(0), LinkState::None);
    const int before = loopback::openDescriptorCount();
    ASSERT_TRUE(waitFor([&] { return loopback::openDescriptorCount() < before; }));
    stalled.setReading(true);
    EXPECT_TRUE(waitFor([&] { return stalled.closedByRelay(); }));
    EXPECT_LT(stalled.receivedSize(), bytes.size());
    EXPECT_TRUE(log.failures().empty());
}

// A drain whose scoreboard takes its bytes too slowly is closed five seconds after the Stop,
// and said so: a slow scoreboard cannot hold up the end of the program.
TEST_F(RelayEngineTest, DrainIsClosedAtItsDeadline)
{
    useTestClock();
    std::vector<int> cut;
    QObject::connect(&engine, &RelayEngine::drainCut, [&](int i) { cut.push_back(i); });
    ScoreboardPeer slow;
    link(2, slow.port());
    ASSERT_TRUE(waitForState(2, LinkState::Live));
    slow.setReading(false);
    SourcePeer source(engine.listeningPort());
    const std::string bytes = patternBytes(16u * 1024 * 1024, 6);
    std::thread sender([&] { source.send(bytes); });
    ASSERT_TRUE(
        waitFor([&] { return engine.journalBytes() == static_cast<std::int64_t>(bytes.size()); }));
    sender.join();
    engine.Stop();
    ASSERT_TRUE(engine.hasDrainingLinks());

    clock.advance(std::chrono::seconds(4));
    EXPECT_TRUE(engine.hasDrainingLinks());
    EXPECT_TRUE(cut.empty());
    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(waitFor([&] { return !engine.hasDrainingLinks(); }));
    EXPECT_EQ(cut, std::vector<int>{2});
    slow.setReading(true);
    EXPECT_TRUE(waitFor([&] { return slow.closedByRelay(); }));
}

// A drain is held to the journal's limit as a linked scoreboard is: one that takes nothing
// more after the Stop is closed once the next source has sent more than the limit past it,
// rather than keeping every run since alive.
TEST_F(RelayEngineTest, DrainIsHeldToTheLimit)
{
    RelayConfig config;
    config.port = engine.listeningPort();
    config.journalLimitMiB = 16;
    QString error;
    ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
    engine.setLinkTimeouts(std::chrono::minutes(10));
    ScoreboardPeer stalled;
    link(0, stalled.port());
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    stalled.setReading(false);
    const std::string first = patternBytes(12u * 1024 * 1024, 3);
    {
        SourcePeer source(engine.listeningPort());
        std::thread sender([&] { source.send(first); });
        ASSERT_TRUE(waitFor(
            [&] { return engine.journalBytes() == static_cast<std::int64_t>(first.size()); }));
        sender.join();
    }
    ASSERT_EQ(engine.linkState(0), LinkState::Live);
    engine.Stop();
    ASSERT_TRUE(engine.hasDrainingLinks()) << "the scoreboard has not taken everything yet";

    ASSERT_TRUE(engine.Start(loopback::freePort()));
    SourcePeer next(engine.listeningPort());
    const std::string more = patternBytes(24u * 1024 * 1024, 4);
    std::thread sender([&] { next.send(more); });
    ASSERT_TRUE(
        waitFor([&] { return engine.journalBytes() == static_cast<std::int64_t>(more.size()); }));
    sender.join();
    EXPECT_FALSE(engine.hasDrainingLinks());
    stalled.setReading(true);
    EXPECT_TRUE(waitFor([&] { return stalled.closedByRelay(); }));
    EXPECT_LT(stalled.receivedSize(), first.size());
}

// In the links' own time: a scoreboard that was quiet for a long while is judged from the
// moment bytes wait for it, not from before the quiet; one that then takes nothing for the
// time-out is closed.
TEST_F(RelayEngineTest, StallIsCountedOnlyWhileBytesWait)
{
    useTestClock();
    ScoreboardPeer board;
    link(0, board.port());
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(source.send("before the quiet"));
    ASSERT_TRUE(waitFor([&] { return board.receivedSize() == 16; }));
    // A minute idle counts for nothing.
    clock.advance(std::chrono::minutes(1));
    board.setReading(false);
    const std::string bytes = patternBytes(16u * 1024 * 1024, 5);
    std::thread sender([&] { source.send(bytes); });
    ASSERT_TRUE(waitFor(
        [&] { return engine.journalBytes() == static_cast<std::int64_t>(16 + bytes.size()); }));
    sender.join();
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(engine.linkState(0), LinkState::Live) << "bytes have waited only 5 s";

    clock.advance(std::chrono::seconds(11));
    EXPECT_TRUE(waitForState(0, LinkState::None)) << "it has taken nothing for over 10 s";
}

// A scoreboard that closes or resets its connection while the stream is idle is noticed at
// once, with its own reason, and linked again.
struct IdleEnd
{
    const char *name;
    bool reset; // a reset rather than an orderly close
    int code;   // what the link's death reports
};

class IdleEnds : public RelayEngineTest, public ::testing::WithParamInterface<IdleEnd>
{
};

TEST_P(IdleEnds, NoticedAtOnceAndLinkedAgain)
{
    engine.setRelinkDelay(std::chrono::milliseconds(100));
    engine.SetRelink(0, RelayEngine::Relink::AfterLive);
    std::vector<std::pair<int, bool>> deaths; // code, relinking
    QObject::connect(&engine, &RelayEngine::linkDied,
                     [&](int, int code, bool relinking) { deaths.emplace_back(code, relinking); });
    ScoreboardPeer board;
    link(0, board.port());
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    // Accepted by the scoreboard first: a request made before that would find no connection.
    ASSERT_TRUE(waitFor([&] { return board.connections() == 1; }));
    if (GetParam().reset) {
        board.resetConnection();
    } else {
        board.closeConnection();
    }
    ASSERT_TRUE(waitFor([&] { return !deaths.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(deaths[0].first, GetParam().code);
    EXPECT_TRUE(deaths[0].second);
    EXPECT_TRUE(waitFor([&] { return board.connections() == 2; }));
    EXPECT_TRUE(waitForState(0, LinkState::Live));
}

INSTANTIATE_TEST_SUITE_P(Ends, IdleEnds,
                         ::testing::Values(IdleEnd{"Close", false, EPIPE},
                                           IdleEnd{"Reset", true, ECONNRESET}),
                         [](const auto &param) { return param.param.name; });

// A scoreboard that has talked more than the relay reads at once, so that what it sent waits
// unread, and then ends its connection while the stream is idle: its end is still noticed, a
// reset at once, a close once the close itself reaches the relay (behind the bytes that its
// side still had to send, which the relay takes at the bound).
TEST_P(IdleEnds, NoticedAfterTalkingBeyondTheReadBound)
{
    std::vector<int> deaths;
    QObject::connect(&engine, &RelayEngine::linkDied,
                     [&](int, int code, bool) { deaths.push_back(code); });
    const UniqueFd listener = loopback::listenOn();
    link(0, loopback::localPort(listener.get()));
    UniqueFd scoreboard(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(scoreboard.isOpen());
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    // Four times what is read at once: the rest waits while reading pauses.
    const std::string talk(4 * ScoreboardLink::kTalkBytesPerSecond, 't');
    ASSERT_EQ(::send(scoreboard.get(), talk.data(), talk.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(talk.size()));
    ASSERT_TRUE(waitFor([&] { return engine.scoreboardFigures(0).bytesReceived > 0; }));
    EXPECT_LT(engine.scoreboardFigures(0).bytesReceived, static_cast<std::int64_t>(talk.size()));
    if (GetParam().reset) {
        const linger abortive{1, 0};
        ASSERT_EQ(::setsockopt(scoreboard.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive),
                  0);
    }
    scoreboard.reset();

    ASSERT_TRUE(waitFor([&] { return !deaths.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(deaths[0], GetParam().code);
    EXPECT_EQ(engine.linkState(0), LinkState::None);
}

struct JournalStop
{
    const char *name;
    int limitMiB;          // the journal's limit
    int failedAllocations; // allocations that fail once the first MiB has come
    bool failReserve;      // the journal's reserve, once spent, cannot be made again
    const char *cause;     // how the report begins
};

class JournalStops : public RelayEngineTest, public ::testing::WithParamInterface<JournalStop>
{
};

// The journal stops keeping everything, at its limit or for want of memory: the live
// scoreboard still gets every byte, the operator is told once, a scoreboard linked from then on
// gets the live stream from a chunk's start and is told so, and a new source makes the journal
// whole again.
TEST_P(JournalStops, LiveScoreboardsGetEveryByteAndLateOnesAreTold)
{
    RelayConfig config;
    config.port = engine.listeningPort();
    config.journalLimitMiB = GetParam().limitMiB;
    QString error;
    ASSERT_TRUE(engine.Apply(config, error));
    ScoreboardPeer live;
    link(0, live.port());
    ASSERT_TRUE(waitForState(0, LinkState::Live));
    SourcePeer source(engine.listeningPort());
    const std::string first = patternBytes(1024 * 1024, 1);
    ASSERT_TRUE(source.send(first));
    ASSERT_TRUE(waitFor([&] { return live.receivedSize() == first.size(); }));
    engine.testJournal().failReserve = GetParam().failReserve;
    engine.testJournal().failAllocations = GetParam().failedAllocations;
    const std::string rest = patternBytes(3u * 1024 * 1024, 2);
    std::thread sender([&] { source.send(rest); });
    ASSERT_TRUE(waitFor([&] { return live.receivedSize() == first.size() + rest.size(); }));
    sender.join();
    EXPECT_TRUE(live.received() == first + rest);
    EXPECT_EQ(engine.journalBytes(), static_cast<std::int64_t>(first.size() + rest.size()))
        << "the status line counts every byte";
    ASSERT_EQ(log.failures().size(), 1u);
    EXPECT_EQ(log.failures()[0].kind, RelayFailure::Kind::JournalIncomplete);
    EXPECT_TRUE(log.failures()[0].text.startsWith(QString::fromLatin1(GetParam().cause)))
        << log.failures()[0].text.toStdString();

    ScoreboardPeer late;
    link(1, late.port());
    ASSERT_TRUE(waitForState(1, LinkState::Live));
    ASSERT_TRUE(source.send("after"));
    ASSERT_TRUE(waitFor([&] { return late.receivedSize() == 5; }));
    EXPECT_EQ(late.received(), "after");
    ASSERT_EQ(log.failures().size(), 2u);
    EXPECT_EQ(log.failures()[1].kind, RelayFailure::Kind::MissedBeginning);
    EXPECT_EQ(log.failures()[1].slot, 1);
    EXPECT_EQ(engine.linkState(1), LinkState::Live) << "told, but linked";

    // A new source starts a whole journal again: a late scoreboard gets it all.
    SourcePeer next(engine.listeningPort());
    ASSERT_TRUE(next.send("new source"));
    ASSERT_TRUE(waitFor([&] { return engine.journalBytes() == 10; }));
    ScoreboardPeer later;
    link(2, later.port());
    ASSERT_TRUE(waitFor([&] { return later.received() == "new source"; }));
    EXPECT_EQ(log.failures().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, JournalStops,
    ::testing::Values(
        JournalStop{"Limit", 2, 0, false, "The journal is full (2 MiB)"},
        JournalStop{"NoMemory", 0, 1, false, "There is no memory left for the journal"},
        // The new run finds none either, and takes the reserve.
        JournalStop{"NoMemoryForANewRun", 0, 2, false, "There is no memory left for the journal"},
        // Then the run after the reserve's finds it spent: the past goes, the chunk is kept.
        JournalStop{"NoReserveLeft", 0, 4, true, "There is no memory left for the journal"}),
    [](const auto &param) { return param.param.name; });

class ReceiveChunking : public RelayEngineTest, public ::testing::WithParamInterface<int>
{
};

// However much one receive brings, the journal keeps it in chunks of at most 4096 bytes, cut
// where receives of 4096 bytes each would have cut it, so that the status line counts what it
// always counted; the bytes stay whole and in order.
TEST_P(ReceiveChunking, KeepsChunksOfAtMost4096Bytes)
{
    const int size = GetParam();
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(waitFor([&] { return engine.isSourceConnected(); }));
    engine.holdReceives();
    const std::string sent = patternBytes(static_cast<std::size_t>(size), 5);
    ASSERT_TRUE(source.send(sent));
    ASSERT_TRUE(waitFor([&] { return engine.sourceBytesWaiting() == size; }));

    engine.source().ReceiveAndForward();

    std::vector<int> expected(static_cast<std::size_t>(size / 4096), 4096);
    if (size % 4096 != 0) {
        expected.push_back(size % 4096);
    }
    EXPECT_EQ(engine.chunkSizes(), expected);
    EXPECT_TRUE(engine.journalContents() == sent);
    EXPECT_EQ(engine.journalCount(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(engine.journalBytes(), size);
}

INSTANTIATE_TEST_SUITE_P(AroundMultiplesOf4096, ReceiveChunking,
                         ::testing::Values(1, 4095, 4096, 4097, 8191, 8192, 8193, 65535, 65536,
                                           65537, 69632, 100000));

struct WakeSize
{
    const char *name;
    int journalLimitMiB;     // the journal's limit; 0 for none
    int boardBehindLimitMiB; // the door's limit on boards that connect in; 0 for none
    int chunks;              // what one wake-up by arriving data keeps, in chunks of 4 KiB
};

class WakeSizes : public RelayEngineTest, public ::testing::WithParamInterface<WakeSize>
{
};

// A run's first wake-up by arriving data takes one chunk, which the links are sent on its own.
// Each one after takes a mebibyte before the links are sent it, where every limit that cuts a
// reader is at least twice that (or there is none), and half a mebibyte otherwise, so that a
// link that keeps up is never further than half the nearest limit behind; the next wake-up takes
// what is left.
TEST_P(WakeSizes, TakeAtMostHalfTheNearestLimit)
{
    RelayConfig config;
    config.port = engine.listeningPort();
    config.journalLimitMiB = GetParam().journalLimitMiB;
    config.boardBehindLimitMiB = GetParam().boardBehindLimitMiB;
    QString error;
    ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(waitFor([&] { return engine.isSourceConnected(); }));
    engine.holdReceives();
    const int room = 4 * 1024 * 1024;
    const int sourceFd = engine.source().descriptor();
    if (setsockopt(sourceFd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0) {
        setsockopt(sourceFd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    const std::string sent = patternBytes(1024 * 1024 + 5000, 6);
    std::thread sender([&] { source.send(sent); });
    const bool waiting =
        waitFor([&] { return engine.sourceBytesWaiting() == static_cast<int>(sent.size()); });
    sender.join();
    ASSERT_TRUE(waiting);

    engine.source().ReceiveArrived();
    EXPECT_EQ(engine.journalCount(), 1);
    EXPECT_EQ(engine.journalBytes(), 4096);
    engine.source().ReceiveArrived();
    EXPECT_EQ(engine.journalCount(), 1 + GetParam().chunks);
    EXPECT_EQ(engine.journalBytes(), std::int64_t{1 + GetParam().chunks} * 4096);
    for (int k = 0; k < 3; ++k) {
        engine.source().ReceiveArrived();
    }
    EXPECT_EQ(engine.journalBytes(), static_cast<std::int64_t>(sent.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WakeSizes,
    ::testing::Values(WakeSize{"NoLimit", 0, 0, 256}, WakeSize{"Default", 1024, 0, 256},
                      WakeSize{"TwoMiB", 2, 0, 256}, WakeSize{"OneMiB", 1, 0, 128},
                      WakeSize{"DoorOfOneMiB", 0, 1, 128}, WakeSize{"DoorOfTwoMiB", 1024, 2, 256}),
    [](const auto &param) { return param.param.name; });

// A source bridged from a stream comes through no listener: without an accept watcher the server
// runs, listens nowhere, and the stream's bytes take the same road through the journal to a
// scoreboard as a connection's.
TEST(BridgedRelay, RunsWithoutAListenerOrAnAcceptWatcher)
{
    TestEngine engine;
    ScoreboardPeer board;
    RelayConfig config;
    config.source = SourceIdentity::Kind::Stream;
    config.scoreboards = {ScoreboardTarget{kLoopback, board.port(), true}};
    QString error;
    ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
    EXPECT_TRUE(engine.isRunning());
    EXPECT_EQ(engine.listeningPort(), 0);
    EXPECT_FALSE(engine.listener().isWatching());
    ASSERT_TRUE(waitFor([&] { return engine.linkState(0) == LinkState::Live; }));

    SourceSink &sink = engine.sourceSink();
    sink.sourceConnected(SourceIdentity{SourceIdentity::Kind::Stream, QStringLiteral("a stream")});
    sink.beginRun();
    EXPECT_EQ(sink.append("score", 5, true), 5u);
    sink.forward();
    EXPECT_TRUE(waitFor([&] { return board.received() == "score"; }));
    EXPECT_EQ(engine.journalBytes(), 5);
    EXPECT_EQ(engine.sourceFigures().peer, QStringLiteral("a stream"));
    EXPECT_EQ(engine.sourceFigures().bytes, 5);
}

} // namespace
