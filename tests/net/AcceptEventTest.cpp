#include "net/AcceptEvent.h"
#include "net/SocketOps.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

using Result = AcceptEvent::WaitResult;

// Longer than any test may take: a wait that ends has been ended by what the test did.
constexpr int kForeverMs = 60000;
constexpr auto kDeadline = std::chrono::seconds(10);

class AcceptEventTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(event.create(), 0);
        listener = openListener();
    }

    // A listener as the program makes it: non-blocking, tied to the event.
    UniqueFd openListener()
    {
        UniqueFd socket = loopback::listenOn();
        EXPECT_TRUE(socket.isOpen());
        EXPECT_EQ(SocketOps::makeNonBlocking(socket.get()), 0);
        EXPECT_EQ(event.associate(socket.get()), 0);
        return socket;
    }

    int port() const { return loopback::localPort(listener.get()); }

    // What the window thread does on an accept message.
    UniqueFd acceptAndRearm()
    {
        UniqueFd connection;
        EXPECT_EQ(SocketOps::acceptConnection(listener.get(), connection), 0);
        EXPECT_EQ(event.rearm(listener.get()), 0);
        return connection;
    }

    AcceptEvent event;
    UniqueFd listener;
};

TEST_F(AcceptEventTest, SignalsOncePerWaitingConnectionUntilRearmed)
{
    EXPECT_EQ(event.wait(0), Result::TimedOut);

    const UniqueFd client = loopback::connectTo(port());
    EXPECT_EQ(event.wait(kForeverMs), Result::Signalled);
    // Reported once: the watcher must not post again for the same connection.
    EXPECT_EQ(event.wait(0), Result::TimedOut);

    const UniqueFd accepted = acceptAndRearm();
    EXPECT_EQ(event.wait(0), Result::TimedOut);

    const UniqueFd next = loopback::connectTo(port());
    EXPECT_EQ(event.wait(kForeverMs), Result::Signalled);
}

// The accept re-arms the event, and a connection that already waits makes it signal at
// once: no connection is left waiting unaccepted.
TEST_F(AcceptEventTest, RearmSignalsAgainWhileAFurtherConnectionWaits)
{
    const UniqueFd first = loopback::connectTo(port());
    const UniqueFd second = loopback::connectTo(port());
    EXPECT_EQ(event.wait(kForeverMs), Result::Signalled);

    const UniqueFd acceptedFirst = acceptAndRearm();
    EXPECT_EQ(event.wait(kForeverMs), Result::Signalled);
    const UniqueFd acceptedSecond = acceptAndRearm();
    EXPECT_EQ(event.wait(0), Result::TimedOut);
    EXPECT_FALSE(loopback::hasWaitingConnection(listener.get()));
}

TEST_F(AcceptEventTest, ClosedListenerSignalsNoMoreAndANewOneCanBeTied)
{
    const UniqueFd waiting = loopback::connectTo(port());
    listener.reset();
    EXPECT_EQ(event.wait(50), Result::TimedOut);

    // Its successor (often with the same descriptor number) is tied afresh.
    listener = openListener();
    EXPECT_EQ(event.wait(0), Result::TimedOut);
    const UniqueFd client = loopback::connectTo(port());
    EXPECT_EQ(event.wait(kForeverMs), Result::Signalled);
}

TEST_F(AcceptEventTest, WakeEndsAWaitAtOnceFromAnotherThread)
{
    auto waiting = std::async(std::launch::async, [this] { return event.wait(kForeverMs); });
    // Whether the wake comes before the wait starts or during it, the wait ends.
    event.wake();
    ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(waiting.get(), Result::Woken);
    // One wake ends one wait.
    EXPECT_EQ(event.wait(0), Result::TimedOut);
}

TEST_F(AcceptEventTest, DescriptorsAreCloseOnExecAndReleased)
{
    const std::set<int> before = loopback::openDescriptors();
    {
        AcceptEvent other;
        ASSERT_EQ(other.create(), 0);
        std::set<int> made = loopback::openDescriptors();
        for (const int fd : before) {
            made.erase(fd);
        }
        EXPECT_EQ(made.size(), 2u);
        for (const int fd : made) {
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
        }
    }
    EXPECT_EQ(loopback::openDescriptors(), before);
}

} // namespace
