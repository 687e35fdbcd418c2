// The journal's counters past the 32-bit limits, seeded close to them.

#include "support/RelayFixture.h"

namespace {

struct Seed
{
    const char *name;
    std::int64_t count; // chunks already counted
    std::int64_t bytes; // bytes already counted
};

class BigCounters : public RelayTest, public ::testing::WithParamInterface<Seed>
{
};

// Three more chunks (10000 bytes) carry the counters over the limits; the status line shows
// them exactly, while running and after Stop.
TEST_P(BigCounters, StatusLineShowsTheExactCounts)
{
    ScoreboardPeer scoreboard;
    configureScoreboard(0, scoreboard);
    start();
    auto source = connectSource();
    // The source's first byte starts its journal; the counters are seeded after it.
    source->send("!");
    ASSERT_TRUE(waitFor([this] { return engine().journalBytes() == 1; }));
    dialog.engine().holdReceives();
    dialog.engine().testJournal().presetCounters(GetParam().count, GetParam().bytes);
    const std::string burst = patternBytes(10000, 5);
    source->send(burst);
    ASSERT_TRUE(waitFor([this] { return engine().sourceBytesWaiting() == 10000; }));

    tick();
    const std::int64_t count = GetParam().count + 3;
    const std::int64_t bytes = GetParam().bytes + 10000;
    EXPECT_EQ(dialog.engine().journalCount(), count);
    EXPECT_EQ(dialog.engine().journalBytes(), bytes);
    EXPECT_EQ(
        status(),
        QStringLiteral("Running + connected...\r\nPackets: Cnt=%1, Size=%2").arg(count).arg(bytes));
    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == burst.size() + 1; }));
    EXPECT_TRUE(scoreboard.received() == "!" + burst);

    dialog.m_btnStartStop->click();
    tick();
    EXPECT_EQ(status(),
              QStringLiteral("Stopped...\r\nPackets: Cnt=%1, Size=%2").arg(count).arg(bytes));
}

INSTANTIATE_TEST_SUITE_P(Limits, BigCounters,
                         ::testing::Values(Seed{"PastSigned32", 2147483646, 2147483647 - 4000},
                                           Seed{"PastUnsigned32", 4294967294, 4294967295 - 4000},
                                           Seed{"Terabytes", 4294967296 * 1000,
                                                std::int64_t{1} << 42}),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
