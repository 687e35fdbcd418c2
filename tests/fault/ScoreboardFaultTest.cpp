// A scoreboard that sends data back to the relay, which reads it at a bounded rate and drops it.

#include "boards/ScoreboardLink.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"

#include <sys/eventfd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// A scoreboard that reads what the relay sends and meanwhile tries to write 10 MB back, as
// much as the relay's side takes, which is far less than that in the seconds a test lasts.
// Listens on 127.0.0.1; serves one connection.
class TalkingScoreboard
{
public:
    static constexpr std::size_t kBackBytes = 10u * 1024 * 1024;

    TalkingScoreboard()
        : m_listener(loopback::listenOn())
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , m_thread([this] { run(); })
    {}
    ~TalkingScoreboard()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
        m_thread.join();
    }

    int port() const { return loopback::localPort(m_listener.get()); }
    std::string received() const
    {
        const std::lock_guard lock(m_mutex);
        return m_received;
    }
    std::size_t receivedSize() const
    {
        const std::lock_guard lock(m_mutex);
        return m_received.size();
    }
    std::size_t written() const { return m_written; }
    bool closedByRelay() const { return m_closed; }

private:
    void run()
    {
        const std::string back = patternBytes(kBackBytes, 77);
        UniqueFd connection;
        char buffer[65536];
        for (;;) {
            const bool writing = connection.isOpen() && m_written < kBackBytes;
            pollfd watched[3] = {{m_wake.get(), POLLIN, 0},
                                 {connection.isOpen() ? -1 : m_listener.get(), POLLIN, 0},
                                 {connection.isOpen() && !m_closed ? connection.get() : -1,
                                  static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0}};
            if (::poll(watched, 3, 100) < 0 && errno != EINTR) {
                return;
            }
            if (watched[0].revents) {
                return;
            }
            if (watched[1].revents & POLLIN) {
                connection.reset(
                    ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            }
            if (watched[2].revents & POLLOUT) {
                const ssize_t count = ::send(connection.get(), back.data() + m_written,
                                             kBackBytes - m_written, MSG_NOSIGNAL);
                if (count > 0) {
                    m_written += static_cast<std::size_t>(count);
                }
            }
            if (watched[2].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
                if (count > 0) {
                    const std::lock_guard lock(m_mutex);
                    m_received.append(buffer, static_cast<std::size_t>(count));
                } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                    m_closed = true;
                }
            }
        }
    }

    UniqueFd m_listener;
    UniqueFd m_wake; // ends the thread
    mutable std::mutex m_mutex;
    std::string m_received; // guarded by m_mutex
    std::atomic<std::size_t> m_written = 0;
    std::atomic<bool> m_closed = false;
    std::thread m_thread;
};

using ScoreboardFault = RelayTest;

// The relay goes on relaying to it and to the others, reads what it sends at no more than its
// bound (the rest waits in its connection), nothing of it reaches the source or another
// scoreboard, and Stop still closes it in order.
TEST_F(ScoreboardFault, ScoreboardThatSendsDataBackChangesNothing)
{
    TalkingScoreboard talking;
    ScoreboardPeer quiet;
    dialog.m_ipClient[0]->setAddress(0x7F000001);
    dialog.m_editClientPort[0]->setText(QString::number(talking.port()));
    dialog.m_chkConnect[0]->setChecked(true);
    configureScoreboard(1, quiet);
    start();
    const UniqueFd source = loopback::connectTo(serverPort());
    ASSERT_TRUE(waitFor([&] {
        return loopback::peerPort(dialog.engine().source().descriptor()) ==
               loopback::localPort(source.get());
    }));
    ASSERT_TRUE(waitFor([&] { return talking.written() > 0; }));
    const auto talkStarted = std::chrono::steady_clock::now();

    const std::string bytes = patternBytes(4u * 1024 * 1024, 21);
    std::thread sender([&] {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t count =
                ::send(source.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(count);
        }
    });
    const bool delivered = waitFor(
        [&] {
            return talking.receivedSize() == bytes.size() && quiet.receivedSize() == bytes.size();
        },
        std::chrono::seconds(60));
    sender.join();
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(talking.received() == bytes);
    EXPECT_TRUE(quiet.received() == bytes);
    // It goes on talking with the stream idle, until the relay has read a second's worth past
    // the first burst: the bound has let more through over time.
    ASSERT_TRUE(waitFor([&] {
        return dialog.engine().scoreboardFigures(0).bytesReceived >=
               2 * ScoreboardLink::kTalkBytesPerSecond;
    }));
    // What it sends is read at the bound, with a burst of a second's worth at the start; four
    // times that leaves room for a slow machine's lateness without letting an unbounded read
    // (hundreds of MB a second on loopback) pass.
    const double talked =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - talkStarted).count();
    const std::int64_t read = dialog.engine().scoreboardFigures(0).bytesReceived;
    const double bound = static_cast<double>(ScoreboardLink::kTalkBytesPerSecond) * (talked + 1);
    EXPECT_GT(read, 0);
    EXPECT_LT(static_cast<double>(read), 4 * bound) << "read over " << talked << " s";
    EXPECT_LT(talking.written(), TalkingScoreboard::kBackBytes) << "it was read without bound";
    EXPECT_EQ(dialog.engine().scoreboardFigures(1).bytesReceived, 0);
    EXPECT_EQ(dialog.engine().journalBytes(), static_cast<std::int64_t>(bytes.size()));
    RecordProperty("bytesReadBack", std::to_string(read));
    RecordProperty("secondsTalked", std::to_string(talked));

    tick();
    EXPECT_EQ(cell(0), QStringLiteral("Run"));
    EXPECT_EQ(cell(1), QStringLiteral("Run"));
    EXPECT_TRUE(dialog.engine().isRunning());
    char byte;
    EXPECT_EQ(::recv(source.get(), &byte, 1, MSG_DONTWAIT), -1) << "the source got something";
    EXPECT_EQ(errno, EAGAIN);

    dialog.m_btnStartStop->click();
    EXPECT_TRUE(waitFor([&] { return talking.closedByRelay() && quiet.closedByRelay(); }));
    EXPECT_TRUE(quiet.received() == bytes);
    EXPECT_TRUE(talking.received() == bytes);
}

// A scoreboard that has sent something back and is slow to read when the server stops: it
// still gets every byte received before Stop. (Closing a connection with unread bytes resets
// it, which used to throw away what the relay's side still held for it.)
TEST_F(ScoreboardFault, SlowScoreboardThatSentSomethingBackGetsEverythingAfterStop)
{
    const UniqueFd listener = loopback::listenOn();
    dialog.m_ipClient[0]->setAddress(0x7F000001);
    dialog.m_editClientPort[0]->setText(QString::number(loopback::localPort(listener.get())));
    dialog.m_chkConnect[0]->setChecked(true);
    start();
    const UniqueFd scoreboard(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(scoreboard.isOpen());
    const std::string back(100000, 'b');
    ASSERT_GT(::send(scoreboard.get(), back.data(), back.size(), MSG_DONTWAIT | MSG_NOSIGNAL), 0);

    // The scoreboard reads nothing while the source sends: the relay's side fills up.
    auto source = connectSource();
    const std::string bytes = patternBytes(8u * 1024 * 1024, 23);
    std::thread sender([&] { source->send(bytes); });
    const bool received = waitFor(
        [&] { return dialog.engine().journalBytes() == static_cast<std::int64_t>(bytes.size()); },
        std::chrono::seconds(60));
    sender.join();
    ASSERT_TRUE(received);
    dialog.m_btnStartStop->click();

    std::string got;
    int end = 0; // errno of the read that ended the stream; 0 for its orderly end
    ASSERT_TRUE(waitFor(
        [&] {
            char buffer[65536];
            for (;;) {
                const ssize_t count = ::recv(scoreboard.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (count > 0) {
                    got.append(buffer, static_cast<std::size_t>(count));
                    continue;
                }
                end = count == 0 ? 0 : errno;
                return count == 0 || (errno != EAGAIN && errno != EINTR);
            }
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(end, 0) << "the connection was reset";
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
}

} // namespace
