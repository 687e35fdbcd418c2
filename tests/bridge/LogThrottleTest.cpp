// The bridge's lines that repeat: one per kind and minute, with the count of those left out.

#include "bridge/LogThrottle.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(LogThrottle, OneLinePerKindAndMinuteThenTheCountLeftOut)
{
    LogThrottle throttle;
    const LogThrottle::TimePoint start{};
    struct Step
    {
        std::chrono::seconds at;
        const char *kind;
        QString expected;
    };
    const Step steps[] = {
        {0s, "away", QStringLiteral("line")},
        {1s, "away", QString()},
        {2s, "connected", QStringLiteral("line")}, // another kind has a minute of its own
        {59s, "away", QString()},
        {61s, "away", QStringLiteral("line (2 more like it since the last one)")},
        {200s, "away", QStringLiteral("line")}, // nothing left out since
    };
    for (const Step &step : steps) {
        EXPECT_EQ(
            throttle.pass(QString::fromLatin1(step.kind), QStringLiteral("line"), start + step.at),
            step.expected)
            << step.at.count() << " s, " << step.kind;
    }
}

} // namespace
