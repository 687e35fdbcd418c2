// The source misbehaves: it ends its connection in the middle of a stream, reconnects ten
// thousand times, or is replaced by a flood of connections while it streams.

#include "fault/FaultSupport.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"

#include <QMessageBox>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using SourceFault = RelayTest;

enum class End { Reset, HalfClose };

class SourceEndMidStream : public RelayTest, public ::testing::WithParamInterface<End>
{
};

// Every byte that reached the relay before the end reaches every scoreboard, the end is
// reported as any end of the source is, and the scoreboards are closed once they have it.
// A half-close loses nothing; a reset may cut off what was still on its way to the relay.
TEST_P(SourceEndMidStream, EveryByteBeforeTheEndReachesEveryScoreboard)
{
    ScoreboardPeer scoreboards[3];
    for (int i = 0; i < 3; ++i) {
        configureScoreboard(i, scoreboards[i]);
    }
    start();
    auto source = connectSource();
    const BoxAnswerer answerer;
    const std::string bytes = patternBytes(8u * 1024 * 1024, 11);
    std::thread sender([&] {
        source->send(bytes);
        if (GetParam() == End::Reset) {
            source->reset();
        } else {
            source->shutdownWrite();
        }
    });
    const bool reported =
        waitFor([&] { return !answerer.seen().empty(); }, std::chrono::seconds(60));
    sender.join();
    ASSERT_TRUE(reported);
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("ZOLT stopped !!!"));
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(dialog.engine().isRunning());
    EXPECT_FALSE(dialog.engine().isSourceConnected());

    const auto received = static_cast<std::size_t>(dialog.engine().journalBytes());
    if (GetParam() == End::HalfClose) {
        EXPECT_EQ(received, bytes.size());
    }
    EXPECT_LE(received, bytes.size());
    EXPECT_GT(received, 0u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(
            waitFor([&] { return scoreboards[i].closedByRelay(); }, std::chrono::seconds(60)))
            << "scoreboard " << i + 1;
        EXPECT_EQ(scoreboards[i].receivedSize(), received) << "scoreboard " << i + 1;
        EXPECT_TRUE(scoreboards[i].received() == bytes.substr(0, received))
            << "scoreboard " << i + 1;
    }
    EXPECT_EQ(answerer.seen().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ends, SourceEndMidStream, ::testing::Values(End::Reset, End::HalfClose),
                         [](const auto &param) {
                             return param.param == End::Reset ? "Reset" : "HalfClose";
                         });

// Ten thousand reconnections, each with its own bytes: each replaces the one before, its
// bytes reach the scoreboard, descriptors are where they were at the start, and the journal
// has let go of every run but the latest, with the memory of each.
TEST_F(SourceFault, TenThousandReconnectionsLeakNothing)
{
    ScoreboardPeer scoreboard;
    configureScoreboard(0, scoreboard);
    start();
    const std::string bytes = patternBytes(100, 2);
    std::string expected;
    // The journal's run after each round: all but the latest must be released once the
    // scoreboard has read past them.
    std::vector<std::weak_ptr<JournalRun>> runs;
    // One round makes what the first connection makes once (notifier, event queue...).
    const auto reconnect = [&](UniqueFd &current) {
        UniqueFd next = loopback::connectTo(serverPort());
        const int nextPort = loopback::localPort(next.get());
        ::send(next.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        const bool taken = fault::waitBriskly([&] {
            return loopback::peerPort(dialog.engine().source().descriptor()) == nextPort &&
                   dialog.engine().journalBytes() == static_cast<std::int64_t>(bytes.size());
        });
        expected += bytes;
        runs.emplace_back(dialog.engine().testJournal().currentRun());
        // The relay closed the connection that this one replaced.
        current = std::move(next);
        return taken;
    };
    UniqueFd current;
    ASSERT_TRUE(reconnect(current));
    ASSERT_TRUE(reconnect(current));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int descriptorsBefore = loopback::openDescriptorCount();

    for (int round = 0; round < 10000; ++round) {
        ASSERT_TRUE(reconnect(current)) << "round " << round;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(loopback::openDescriptorCount(), descriptorsBefore);
    EXPECT_EQ(dialog.engine().journalCount(), 1);

    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == expected.size(); }));
    EXPECT_TRUE(scoreboard.received() == expected);
    const auto held =
        std::count_if(runs.begin(), runs.end(),
                      [](const std::weak_ptr<JournalRun> &run) { return !run.expired(); });
    EXPECT_EQ(held, 1) << "the latest run alone, of " << runs.size();
    EXPECT_FALSE(runs.back().expired());
    EXPECT_TRUE(dialog.engine().isRunning());
}

// While a source streams, 5000 silent connections come in: the source streams on and every
// byte of it reaches the scoreboards, the window goes on serving the operator meanwhile, only a
// few of the newcomers are kept at a time, and the last of them becomes the source once it
// speaks.
TEST_F(SourceFault, FloodOfConnectionsWhileASourceStreams)
{
    constexpr int kFlood = 5000;
    ScoreboardPeer scoreboards[2];
    configureScoreboard(0, scoreboards[0]);
    configureScoreboard(1, scoreboards[1], false);
    start();
    ASSERT_TRUE(waitFor([&] { return scoreboards[0].connections() == 1; }));
    // Painting starts Qt's painting threads, which have descriptors of their own: they are
    // started before the count.
    dialog.grab();
    const int descriptorsBefore = loopback::openDescriptorCount();
    auto streamer = connectSource();
    std::atomic<bool> streaming = true;
    std::atomic<std::size_t> streamed = 0;
    std::atomic<bool> streamEnded = false;
    const std::string block = patternBytes(4096, 9);
    std::thread stream([&] {
        // At a pace that every scoreboard keeps up with on a loaded machine.
        while (streaming && streamer->send(block)) {
            streamed += block.size();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        streamEnded = true;
    });
    ASSERT_TRUE(waitFor([&] { return dialog.engine().journalBytes() > 1024 * 1024; }));

    const int port = serverPort();
    std::vector<UniqueFd> flood(kFlood);
    std::atomic<int> made = 0;
    std::atomic<bool> operatorDone = false;
    std::thread flooder([&] {
        for (int k = 0; k < kFlood; ++k) {
            flood[static_cast<std::size_t>(k)] = loopback::connectTo(port);
            ++made;
            // Halfway, the operator links a scoreboard while connections keep coming.
            while (k == kFlood / 2 && !operatorDone) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    const bool halfway = waitFor([&] { return made > kFlood / 2; }, std::chrono::seconds(60));
    if (halfway) {
        dialog.m_chkConnect[1]->click();
    }
    const bool linked = halfway && waitFor([this] {
                            tick();
                            return cell(1) == QStringLiteral("Run");
                        });
    operatorDone = true;
    const bool flooded = waitFor([&] { return made == kFlood; }, std::chrono::seconds(120));
    flooder.join();
    ASSERT_TRUE(waitFor([&] {
        return !loopback::hasWaitingConnection(dialog.engine().listener().listenDescriptor());
    }));
    streaming = false;
    // Its last send ends once the relay has read what it waited on.
    const bool streamStopped = waitFor([&] { return streamEnded.load(); });
    stream.join();
    ASSERT_TRUE(streamStopped);
    ASSERT_TRUE(flooded);
    ASSERT_TRUE(linked);

    // The streamer is still the source, and all it sent reached the first scoreboard.
    EXPECT_TRUE(dialog.engine().isRunning());
    ASSERT_TRUE(waitFor([&] { return scoreboards[0].receivedSize() == streamed; }));
    EXPECT_FALSE(streamer->closedByRelay(100));
    for (int k = 0; k + 8 < kFlood; ++k) {
        ASSERT_TRUE(
            loopback::seesClosed(flood[static_cast<std::size_t>(k)].get(), std::chrono::seconds(5)))
            << "connection " << k << " was kept";
    }

    const UniqueFd &last = flood.back();
    const std::string bytes = patternBytes(300000, 12);
    ASSERT_EQ(::send(last.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(waitFor(
        [&] { return dialog.engine().journalBytes() == static_cast<std::int64_t>(bytes.size()); }));
    EXPECT_TRUE(streamer->closedByRelay());
    for (auto &scoreboard : scoreboards) {
        ASSERT_TRUE(waitFor([&] {
            const std::string received = scoreboard.received();
            return received.size() >= bytes.size() &&
                   received.compare(received.size() - bytes.size(), bytes.size(), bytes) == 0;
        }));
    }

    // What the flood left: the last connection, now the source, the seven candidates still
    // waiting, and the late scoreboard link.
    for (int k = 0; k + 8 < kFlood; ++k) {
        flood[static_cast<std::size_t>(k)].reset();
    }
    streamer.reset();
    EXPECT_EQ(loopback::openDescriptorCount(), descriptorsBefore + 2 * 8 + 2)
        << "both ends of the last eight connections and of the late scoreboard link";
}

} // namespace
