// Timers on the engine's clock: on the steady clock they are Qt's; on a test's clock they fire
// as the test moves it, each at its own time and in order.

#include "engine/EngineTimer.h"
#include "support/TestClock.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Periodic and single-shot timers, stopped, started anew and destroyed, fire at the times they
// are due and in that order, and never after they stopped.
TEST(EngineTimer, FiresOnATestClockAtItsTimesInOrder)
{
    TestClock clock;
    EngineClock *clockOfTheTimers = &clock;
    const auto start = clock.now();
    std::vector<std::pair<std::string, EngineClock::Clock::duration>> fired;
    const auto record = [&](const char *name) {
        return [&, name] {
            fired.emplace_back(name, clock.now() - start);
        };
    };

    EngineTimer periodic(clockOfTheTimers);
    QObject::connect(&periodic, &EngineTimer::timeout, record("periodic"));
    periodic.start(250ms);
    EngineTimer once(clockOfTheTimers);
    once.setSingleShot(true);
    QObject::connect(&once, &EngineTimer::timeout, record("once"));
    once.start(600ms);
    EngineTimer stopped(clockOfTheTimers);
    QObject::connect(&stopped, &EngineTimer::timeout, record("stopped"));
    stopped.start(100ms);
    stopped.stop();
    auto destroyed = std::make_unique<EngineTimer>(clockOfTheTimers);
    QObject::connect(destroyed.get(), &EngineTimer::timeout, record("destroyed"));
    destroyed->start(100ms);
    destroyed.reset();
    // Started anew, a timer counts from then.
    EngineTimer restarted(clockOfTheTimers);
    restarted.setSingleShot(true);
    QObject::connect(&restarted, &EngineTimer::timeout, record("restarted"));
    restarted.start(500ms);

    clock.advance(200ms);
    restarted.start(500ms);
    clock.advance(600ms);

    EXPECT_EQ(fired, (std::vector<std::pair<std::string, EngineClock::Clock::duration>>{
                         {"periodic", 250ms},
                         {"periodic", 500ms},
                         {"once", 600ms},
                         {"restarted", 700ms},
                         {"periodic", 750ms},
                     }));
    EXPECT_EQ(clock.now() - start, 800ms);
    EXPECT_FALSE(once.isActive());
    EXPECT_TRUE(periodic.isActive());
    EXPECT_EQ(clock.armedCount(), 1u);
}

// On the steady clock a timer is Qt's, and fires on the event loop.
TEST(EngineTimer, FiresOnTheSteadyClockThroughTheEventLoop)
{
    EngineClock *steady = &EngineClock::steady();
    EngineTimer timer(steady);
    timer.setSingleShot(true);
    int fired = 0;
    QObject::connect(&timer, &EngineTimer::timeout, [&] { ++fired; });
    timer.start(10ms);
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(waitFor([&] { return fired == 1; }));
    EXPECT_FALSE(timer.isActive());
}

} // namespace
