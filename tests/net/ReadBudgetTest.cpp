#include "net/ReadBudget.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = ReadBudget::Clock;

struct Refill
{
    const char *name;
    Clock::duration after; // since the budget was spent to 0
    std::int64_t expected; // what may be read then
};

class ReadBudgetRefills : public ::testing::TestWithParam<Refill>
{
};

// 1000 bytes a second, at most 500 at once: it fills at the rate, never past the burst, and
// a long quiet gives no more than the burst.
TEST_P(ReadBudgetRefills, FillsAtTheRateUpToTheBurst)
{
    ReadBudget budget(1000, 500);
    const Clock::time_point start{};
    ASSERT_EQ(budget.available(start), 500) << "starts full";
    budget.spend(500);
    EXPECT_EQ(budget.available(start), 0);
    EXPECT_EQ(budget.available(start + GetParam().after), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Times, ReadBudgetRefills,
                         ::testing::Values(Refill{"Nothing", 0ms, 0},
                                           Refill{"UnderAByte", 999us, 0},
                                           Refill{"OneByte", 1ms, 1}, Refill{"Quarter", 250ms, 250},
                                           Refill{"Full", 500ms, 500}, Refill{"PastFull", 2s, 500},
                                           Refill{"Days", std::chrono::hours(24 * 365), 500}),
                         [](const auto &param) { return param.param.name; });

// Looked at often, in steps shorter than a byte's time, it loses nothing to rounding: a peer
// that reads whenever it may is read at the rate.
TEST(ReadBudget, FrequentLooksAddUpToTheRate)
{
    ReadBudget budget(1000, 500);
    Clock::time_point now{};
    budget.spend(budget.available(now));
    std::int64_t read = 0;
    for (int k = 0; k < 10000; ++k) { // 10 s in steps of 1.3 ms
        now += 1300us;
        const std::int64_t may = budget.available(now);
        budget.spend(may);
        read += may;
    }
    EXPECT_EQ(read, 13000);
}

} // namespace
