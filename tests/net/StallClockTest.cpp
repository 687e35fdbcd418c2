#include "net/StallClock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = StallClock::Clock;

constexpr auto kTimeout = 10s;

// A scoreboard on a slow path, after a long quiet: its acknowledgement takes longer than the
// first look, but the clock counts from the send, not from the last look before the quiet.
TEST(StallClock, QuietThenASlowAcknowledgementIsKept)
{
    StallClock clock;
    const Clock::time_point start{};
    clock.noteChecked(start, false, 1000); // idle: nothing waits, and nobody looks again
    const auto send = start + 12s;
    clock.noteOffered(send);
    clock.noteChecked(send + 250ms, true, 1000); // the acknowledgement has not come yet
    EXPECT_FALSE(clock.stalled(send + 250ms, kTimeout));
    clock.noteChecked(send + 600ms, false, 1500); // taken
    EXPECT_FALSE(clock.stalled(send + 600ms + kTimeout, kTimeout)) << "nothing waits";
}

// A scoreboard that takes nothing for the time-out is stalled, counted from the last byte it
// took; one that takes a little now and then is not.
TEST(StallClock, CountsFromTheLastByteTaken)
{
    StallClock clock;
    const Clock::time_point start{};
    clock.noteChecked(start, false, 0);
    clock.noteOffered(start + 1s);
    clock.noteChecked(start + 2s, true, 0);
    EXPECT_FALSE(clock.stalled(start + 2s, kTimeout));
    clock.noteChecked(start + 10s, true, 0);
    EXPECT_FALSE(clock.stalled(start + 10s, kTimeout));
    clock.noteChecked(start + 11s, true, 0);
    EXPECT_TRUE(clock.stalled(start + 11s, kTimeout)) << "ten seconds since the offer";

    StallClock trickle;
    trickle.noteOffered(start);
    for (int k = 1; k <= 30; ++k) {
        trickle.noteChecked(start + k * 1s, true, k); // a byte a second
        EXPECT_FALSE(trickle.stalled(start + k * 1s, kTimeout));
    }
    trickle.noteChecked(start + 41s, true, 30);
    EXPECT_TRUE(trickle.stalled(start + 41s, kTimeout));
}

// Offering more while bytes already wait does not restart the clock.
TEST(StallClock, FurtherOffersDoNotRestartIt)
{
    StallClock clock;
    const Clock::time_point start{};
    clock.noteOffered(start);
    clock.noteChecked(start + 1s, true, 0);
    clock.noteOffered(start + 5s);
    clock.noteChecked(start + 10s, true, 0);
    EXPECT_TRUE(clock.stalled(start + 10s, kTimeout));
}

} // namespace
