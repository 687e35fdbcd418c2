// Connections from outside take no descriptor of the reserve, whatever the limit says.

#include "net/DescriptorReserve.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <optional>
#include <vector>

namespace {

using DescriptorReserve::OutsiderShare;

// Sets the soft limit on open files for as long as it lives.
class SoftLimit
{
public:
    explicit SoftLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~SoftLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

TEST(DescriptorReserve, StrangersHoldAtMostTheLimitLessTheReserveAndGiveTheirSharesBack)
{
    const SoftLimit limit(DescriptorReserve::kReserved + 3);
    std::vector<OutsiderShare> shares;
    for (int k = 0; k < 3; ++k) {
        shares.push_back(OutsiderShare::take());
        EXPECT_TRUE(shares.back()) << k;
    }
    EXPECT_EQ(DescriptorReserve::heldForOutsiders(), 3);
    EXPECT_FALSE(OutsiderShare::take()) << "the next would be one of the reserve";

    // A share moved on is still one share; one let go makes room for the next.
    OutsiderShare moved = std::move(shares.back());
    shares.pop_back();
    EXPECT_EQ(DescriptorReserve::heldForOutsiders(), 3);
    moved = OutsiderShare();
    EXPECT_EQ(DescriptorReserve::heldForOutsiders(), 2);
    EXPECT_TRUE(OutsiderShare::take());
    shares.clear();
    EXPECT_EQ(DescriptorReserve::heldForOutsiders(), 0);
}

TEST(DescriptorReserve, ALimitBelowTheReserveLetsNoStrangerIn)
{
    const SoftLimit limit(DescriptorReserve::kReserved - 1);
    EXPECT_FALSE(OutsiderShare::take());
    EXPECT_EQ(DescriptorReserve::heldForOutsiders(), 0);
}

TEST(DescriptorReserve, TheSoftLimitIsRaisedToTheHardOne)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    {
        const SoftLimit lowered(64);
        EXPECT_EQ(DescriptorReserve::raiseSoftLimit(), 0);
        EXPECT_EQ(DescriptorReserve::softLimit(), before.rlim_max == RLIM_INFINITY
                                                      ? (1LL << 62)
                                                      : static_cast<long long>(before.rlim_max));
    }
}

} // namespace
