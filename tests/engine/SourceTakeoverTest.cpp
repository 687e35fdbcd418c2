// Who is the source, connection after connection: a probe or a silent connection never costs
// the journal a byte, a newcomer from the source's own address takes over at once, one from
// elsewhere only once the source has fallen silent, and a source that is replaced loses
// nothing it had sent.

#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/RunEventsFor.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using LinkState = RelayEngine::LinkState;

// Three hosts on loopback: the scoring system, and two others.
constexpr in_addr_t kScoringSystem = 0x7F000002; // 127.0.0.2
constexpr in_addr_t kOtherHost = 0x7F000003;     // 127.0.0.3

const std::string kUnread = patternBytes(100000, 7);

class SourceTakeover;

struct Sequence
{
    const char *name;
    int takeoverSeconds;                        // SourceTakeoverSeconds
    std::function<void(SourceTakeover &)> play; // the connections, in order
    std::string live;                           // what the scoreboard linked all along receives
    std::string late;                           // what a scoreboard linked at the end receives
};

class SourceTakeover : public ::testing::TestWithParam<Sequence>
{
public:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
        // As the service runs: the server keeps listening when the source closes.
        engine.SetListenAfterSource(true);
        RelayConfig config;
        config.port = loopback::freePort();
        config.scoreboards = {{QStringLiteral("127.0.0.1"), live.port(), true}};
        config.sourceTakeover = std::chrono::seconds(GetParam().takeoverSeconds);
        ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
        ASSERT_TRUE(waitFor([&] { return engine.linkState(0) == LinkState::Live; }));
    }

    // A connection from host that the engine has accepted, as its source or as a candidate.
    UniqueFd connect(in_addr_t host)
    {
        UniqueFd client = loopback::connectTo(engine.listeningPort(), host);
        EXPECT_TRUE(client.isOpen());
        EXPECT_TRUE(waitFor(
            [&] { return !loopback::hasWaitingConnection(engine.listener().listenDescriptor()); }));
        QCoreApplication::processEvents();
        return client;
    }
    static void send(const UniqueFd &client, const std::string &bytes)
    {
        ASSERT_EQ(::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    bool isSource(const UniqueFd &client)
    {
        return waitFor(
            [&] { return engine.sourcePeerPort() == loopback::localPort(client.get()); });
    }
    // Runs the engine for a while, for what should not happen.
    static void idle(std::chrono::milliseconds time = std::chrono::milliseconds(300))
    {
        runEventsFor(time);
    }

    TestEngine engine;
    ScoreboardPeer live;
};

const Sequence kSequences[] = {
    {"ProbeAfterTheSourceClosed", 5,
     [](SourceTakeover &t) {
         UniqueFd source = t.connect(kScoringSystem);
         t.send(source, "match");
         ASSERT_TRUE(waitFor([&] { return t.live.received() == "match"; }));
         source.reset();
         ASSERT_TRUE(waitFor([&] { return !t.engine.isSourceConnected(); }));
         t.connect(kOtherHost).reset(); // connects and closes without a word
         t.idle();
         EXPECT_FALSE(t.engine.isSourceConnected());
         EXPECT_EQ(t.engine.journalBytes(), 5) << "the counters stay as they were";
     },
     "match", "match"},
    {"SilentCandidateWhenTheSourceCloses", 5,
     [](SourceTakeover &t) {
         UniqueFd source = t.connect(kScoringSystem);
         t.send(source, "match");
         const UniqueFd silent = t.connect(kOtherHost);
         source.reset();
         t.idle();
         EXPECT_FALSE(t.engine.isSourceConnected()) << "a silent candidate is never promoted";
         EXPECT_EQ(t.engine.journalBytes(), 5);
         t.send(silent, "next"); // once it speaks, it is the source
         ASSERT_TRUE(t.isSource(silent));
     },
     "matchnext", "next"},
    {"SameAddressTakesOverAtOnce", 3600,
     [](SourceTakeover &t) {
         const UniqueFd source = t.connect(kScoringSystem);
         t.send(source, "old");
         ASSERT_TRUE(waitFor([&] { return t.live.received() == "old"; }));
         const UniqueFd again = t.connect(kScoringSystem);
         t.send(again, "new");
         ASSERT_TRUE(t.isSource(again));
     },
     "oldnew", "new"},
    {"OtherAddressWaitsForTheSourcesSilence", 1,
     [](SourceTakeover &t) {
         const UniqueFd source = t.connect(kScoringSystem);
         t.send(source, "a");
         ASSERT_TRUE(waitFor([&] { return t.live.received() == "a"; }));
         const UniqueFd other = t.connect(kOtherHost);
         t.send(other, "new");
         // The source streams on for twice the takeover time: it stays the source.
         for (int k = 0; k < 20; ++k) {
             t.send(source, "a");
             t.idle(std::chrono::milliseconds(100));
             ASSERT_TRUE(t.engine.sourcePeerPort() == loopback::localPort(source.get())) << k;
         }
         ASSERT_TRUE(t.isSource(other)); // once the source is silent
         EXPECT_TRUE(loopback::seesClosed(source.get()));
     },
     std::string(21, 'a') + "new", "new"},
    {"OtherAddressAtOnceWithoutATakeoverTime", 0,
     [](SourceTakeover &t) {
         const UniqueFd source = t.connect(kScoringSystem);
         t.send(source, "old");
         ASSERT_TRUE(waitFor([&] { return t.live.received() == "old"; }));
         const UniqueFd other = t.connect(kOtherHost);
         t.send(other, "new");
         ASSERT_TRUE(t.isSource(other));
     },
     "oldnew", "new"},
    {"TakeoverWhileTheOldSourceHasUnreadBytes", 5,
     [](SourceTakeover &t) {
         const UniqueFd source = t.connect(kScoringSystem);
         ASSERT_TRUE(t.isSource(source));
         t.engine.holdReceives();
         t.send(source, kUnread);
         ASSERT_TRUE(waitFor(
             [&] { return t.engine.sourceBytesWaiting() == static_cast<int>(kUnread.size()); }));
         const UniqueFd again = t.connect(kScoringSystem);
         t.send(again, "new");
         ASSERT_TRUE(t.isSource(again));
     },
     kUnread + "new", "new"},
};

TEST_P(SourceTakeover, ScoreboardsGetEveryByteOfTheRightSourceOnce)
{
    const Sequence &sequence = GetParam();
    sequence.play(*this);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return live.receivedSize() >= sequence.live.size(); }));
    idle();
    EXPECT_TRUE(live.received() == sequence.live) << live.received();

    ScoreboardPeer late;
    engine.ConnectClient(1, QStringLiteral("127.0.0.1"), late.port());
    ASSERT_TRUE(waitFor([&] { return late.receivedSize() >= sequence.late.size(); }));
    idle();
    EXPECT_TRUE(late.received() == sequence.late) << late.received();
}

INSTANTIATE_TEST_SUITE_P(Sequences, SourceTakeover, ::testing::ValuesIn(kSequences),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
