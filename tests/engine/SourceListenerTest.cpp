#include "net/SocketOps.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/RunEventsFor.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The process's mapped address space in bytes (VmSize).
[[maybe_unused]] std::size_t mappedBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

class SourceListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<TestEngine>();
        QString error;
        ASSERT_TRUE(engine->InitNetwork(error)) << error.toStdString();
    }

    void listen(int port = loopback::freePort())
    {
        QString error;
        ASSERT_TRUE(engine->listener().CreateServerSocket(port, error)) << error.toStdString();
    }

    int listenPort() const { return loopback::localPort(engine->listener().listenDescriptor()); }

    // True once the engine's source connection is the one that client made.
    bool waitForSource(const UniqueFd &client) const
    {
        const int clientPort = loopback::localPort(client.get());
        return waitFor(
            [&] { return loopback::peerPort(engine->source().descriptor()) == clientPort; });
    }

    // Connects a client and waits until the engine has accepted it as its source.
    UniqueFd connectSource()
    {
        UniqueFd client = loopback::connectTo(listenPort());
        EXPECT_TRUE(client.isOpen());
        EXPECT_TRUE(waitForSource(client));
        return client;
    }

    // Runs the engine until it has closed its end of client's connection.
    static bool closedByEngine(const UniqueFd &client)
    {
        return waitFor(
            [&] { return loopback::seesClosed(client.get(), std::chrono::milliseconds(1)); });
    }

    // Connects a client that sends one byte, which makes it the source even where another
    // streams; waits until the engine has taken it.
    UniqueFd speakingSource()
    {
        UniqueFd client = loopback::connectTo(listenPort());
        EXPECT_EQ(::send(client.get(), "!", 1, MSG_NOSIGNAL), 1);
        EXPECT_TRUE(waitForSource(client));
        return client;
    }

    // Starts the server and makes scoreboard slot i a live link to board.
    void linkScoreboard(int i, const ScoreboardPeer &board)
    {
        if (!engine->isRunning()) {
            ASSERT_TRUE(engine->Start(loopback::freePort()));
        }
        engine->ConnectClient(i, QStringLiteral("127.0.0.1"), board.port());
        ASSERT_TRUE(waitFor([&] { return engine->linkState(i) == RelayEngine::LinkState::Live; }));
    }

    // Lets only list's addresses become the source of the running server, as its settings
    // would.
    void allowSources(const char *list, std::chrono::seconds takeover = std::chrono::seconds(5))
    {
        RelayConfig config;
        config.port = engine->listeningPort();
        std::string bad;
        ASSERT_TRUE(config.sourceAllow.parse(list, bad)) << bad;
        config.sourceTakeover = takeover;
        QString error;
        ASSERT_TRUE(engine->Apply(config, error)) << error.toStdString();
    }

    // Closes every socket as a Stop does, whether or not the server runs.
    void closeAllSockets()
    {
        engine->listener().closeAll();
        engine->core().retireLinks();
    }

    void expectAllSocketsClosed() const
    {
        EXPECT_FALSE(engine->listener().isListening());
        EXPECT_FALSE(engine->source().isOpen());
        for (int i = 0; i < kClientCount; ++i) {
            EXPECT_EQ(engine->linkState(i), RelayEngine::LinkState::None) << i;
        }
    }

    std::unique_ptr<TestEngine> engine;
};

TEST_F(SourceListenerTest, PortInUseFailsAtBindWithTheSystemsNumber)
{
    const UniqueFd other = loopback::listenOn(0, INADDR_ANY);
    const std::set<int> before = loopback::openDescriptors();

    QString error;
    EXPECT_FALSE(engine->listener().CreateServerSocket(loopback::localPort(other.get()), error));
    EXPECT_EQ(error, QStringLiteral("Can't bind socket!\r\nERROR = 98."));
    EXPECT_FALSE(engine->listener().isListening());
    EXPECT_EQ(loopback::openDescriptors(), before) << "the half-made socket was not closed";
}

// Stop then Start on the same port: the closed source's connection waits out TIME_WAIT,
// which must not keep the listener from opening again at once.
TEST_F(SourceListenerTest, ListenerOpensAgainAtOnceOnTheSamePort)
{
    listen();
    const int port = listenPort();
    UniqueFd client = connectSource();
    closeAllSockets();
    ASSERT_TRUE(loopback::seesClosed(client.get()));
    client.reset();

    listen(port);
    EXPECT_EQ(listenPort(), port);
    const UniqueFd next = connectSource();
}

// A port that the scoring system cannot connect to is refused at bind, as a port in use is,
// rather than opened somewhere else: 0 would be any port, and a larger number its low 16 bits.
TEST_F(SourceListenerTest, PortOutsideOneTo65535IsRefusedAtBind)
{
    const int free = loopback::freePort();
    for (const int port : {0, -1, 65536, free + 65536, 2147483647}) {
        SCOPED_TRACE(port);
        QString error;
        EXPECT_FALSE(engine->listener().CreateServerSocket(port, error));
        EXPECT_EQ(error, QStringLiteral("Can't bind socket!\r\nERROR = 22."));
        EXPECT_FALSE(engine->listener().isListening());
    }
    for (const int port : {free, 65535}) {
        SCOPED_TRACE(port);
        QString error;
        if (engine->listener().CreateServerSocket(port, error)) { // 65535 may be taken
            EXPECT_EQ(listenPort(), port);
            const UniqueFd client = connectSource();
        }
        closeAllSockets();
    }
}

// A second connection waits as a candidate; once it speaks it replaces the first, and the
// journal starts again with its first bytes.
TEST_F(SourceListenerTest, CandidateThatSpeaksReplacesTheSourceAndStartsTheJournal)
{
    ScoreboardPeer board;
    linkScoreboard(3, board);
    const UniqueFd first = connectSource();
    ASSERT_TRUE(engine->testJournal().JournalAppend("first", 5));
    ASSERT_TRUE(engine->testJournal().JournalAppend("bytes", 5));

    const UniqueFd second = loopback::connectTo(listenPort());
    ASSERT_TRUE(waitFor(
        [&] { return !loopback::hasWaitingConnection(engine->listener().listenDescriptor()); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->journalCount(), 2) << "a silent newcomer changes nothing";
    EXPECT_EQ(loopback::peerPort(engine->source().descriptor()), loopback::localPort(first.get()));

    ASSERT_EQ(::send(second.get(), "new", 3, MSG_NOSIGNAL), 3);
    ASSERT_TRUE(waitForSource(second));
    EXPECT_TRUE(loopback::seesClosed(first.get()));
    EXPECT_EQ(engine->journalCount(), 1);
    EXPECT_EQ(engine->journalBytes(), 3);
    EXPECT_EQ(engine->linkState(3), RelayEngine::LinkState::Live)
        << "a new source leaves the scoreboards alone";
    EXPECT_TRUE(waitFor([&] { return board.received() == "firstbytesnew"; }))
        << "what the first source sent still goes out before the new one's bytes";
    EXPECT_TRUE(engine->listener().isListening());
}

// Connections that close at once or stay silent, one by one and as a flood, while a source
// streams: no report, no Stop, the source streams on, the journal is untouched, and no more
// than a few of them are kept open at a time.
TEST_F(SourceListenerTest, SilentAndClosingNewcomersNeverDisturbTheSource)
{
    ScoreboardPeer board;
    linkScoreboard(0, board);
    const UniqueFd source = connectSource();
    const FailureLog log(*engine);
    ASSERT_EQ(::send(source.get(), "before", 6, MSG_NOSIGNAL), 6);
    ASSERT_TRUE(waitFor([&] { return board.received() == "before"; }));
    const int descriptorsBefore = loopback::openDescriptorCount();

    for (int k = 0; k < 50; ++k) {
        UniqueFd scan = loopback::connectTo(listenPort()); // closes at once
    }
    std::vector<UniqueFd> silent;
    for (int k = 0; k < 1000; ++k) {
        silent.push_back(loopback::connectTo(listenPort()));
        ASSERT_TRUE(silent.back().isOpen()) << k;
    }
    ASSERT_TRUE(waitFor(
        [&] { return !loopback::hasWaitingConnection(engine->listener().listenDescriptor()); }));
    ASSERT_TRUE(closedByEngine(silent[silent.size() - 9]));
    // The 1000 test ends of the silent connections, and 8 relay ends at most.
    EXPECT_LE(loopback::openDescriptorCount(), descriptorsBefore + 1000 + 8);
    EXPECT_FALSE(loopback::seesClosed(silent.back().get(), std::chrono::milliseconds(100)));

    ASSERT_EQ(::send(source.get(), "after", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(waitFor([&] { return board.received() == "beforeafter"; }));
    EXPECT_EQ(engine->journalCount(), 2);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_TRUE(log.failures().empty());
}

// A source that closes without having sent a byte (a port scan before the match) is dropped
// quietly: the server goes on listening.
TEST_F(SourceListenerTest, MuteSourceThatClosesIsDroppedQuietly)
{
    ASSERT_TRUE(engine->Start(loopback::freePort()));
    const FailureLog log(*engine);
    {
        const UniqueFd scan = connectSource();
    }
    ASSERT_TRUE(waitFor([&] { return !engine->isSourceConnected(); }));
    EXPECT_TRUE(engine->isRunning());
    EXPECT_TRUE(log.failures().empty());
    const UniqueFd next = connectSource();
}

// Only allowed addresses may become the source, and never the relay's own link: a connection
// from elsewhere is closed at once and changes nothing.
TEST_F(SourceListenerTest, RefusedConnectionsChangeNothing)
{
    ASSERT_TRUE(engine->Start(loopback::freePort()));
    allowSources("10.0.0.0/8");
    const UniqueFd refused = loopback::connectTo(listenPort());
    EXPECT_TRUE(closedByEngine(refused));
    EXPECT_FALSE(engine->isSourceConnected());

    allowSources("10.0.0.0/8, 127.0.0.1");
    const UniqueFd allowed = connectSource();

    // A row pointed at the relay's own address and port: the relay turns its own link away,
    // and the link sees its far end close.
    const FailureLog log(*engine);
    const std::int64_t refusedBefore = engine->sourcesRefused();
    engine->ConnectClient(1, QStringLiteral("127.0.0.1"), listenPort());
    ASSERT_TRUE(waitFor([&] { return engine->sourcesRefused() == refusedBefore + 1; }));
    ASSERT_EQ(::send(allowed.get(), "data", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(waitFor([&] { return engine->journalBytes() == 4; }));
    // Nothing of the relay's own link comes back into the journal meanwhile.
    runEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(loopback::peerPort(engine->source().descriptor()),
              loopback::localPort(allowed.get()));
    EXPECT_EQ(engine->journalBytes(), 4) << "the journal never echoes into itself";
}

// An accept message posted just before Stop closed the listener: accept fails on the closed
// descriptor, a warning says so with the system's number, and nothing else changes.
TEST_F(SourceListenerTest, AcceptMessageAfterTheListenerClosedWarnsAndChangesNothing)
{
    listen();
    const UniqueFd client = connectSource();
    ASSERT_TRUE(engine->testJournal().JournalAppend("kept", 4));
    const int source = engine->source().descriptor();
    engine->listener().stopListening();

    const FailureLog log(*engine);
    engine->listener().OnSourceAccept(0, 0);
    ASSERT_EQ(log.failures().size(), 1u);
    EXPECT_EQ(log.failures()[0].kind, RelayFailure::Kind::Accept);
    EXPECT_EQ(log.failures()[0].caption, QStringLiteral("Tresqual"));
    EXPECT_EQ(log.failures()[0].text,
              QStringLiteral("Can't accept TCP/IP client = ZOLT server!\r\nERROR = %1").arg(EBADF));
    EXPECT_EQ(log.failures()[0].icon, RelayFailure::Icon::Warning);

    EXPECT_EQ(engine->source().descriptor(), source);
    EXPECT_EQ(loopback::peerPort(source), loopback::localPort(client.get()));
    EXPECT_EQ(engine->journalCount(), 1);
    EXPECT_EQ(engine->journalBytes(), 4);
    EXPECT_FALSE(engine->listener().isListening());
}

// An accept message that finds no connection waiting (posted for an earlier listener) must
// return at once, without a report: the engine's thread never waits for a connection.
TEST_F(SourceListenerTest, AcceptMessageWithNothingWaitingReturnsAtOnce)
{
    listen();
    const UniqueFd client = connectSource();
    const int source = engine->source().descriptor();
    const int port = listenPort();

    // Should the accept wait after all, this connection ends it, and the result shows it.
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    UniqueFd rescue;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!returned.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
            rescue = loopback::connectTo(port);
        }
    });

    const FailureLog log(*engine);
    const long long result = engine->listener().OnSourceAccept(0, 0);
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_one();
    watchdog.join();

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(log.failures().empty());
    EXPECT_EQ(engine->source().descriptor(), source);
    EXPECT_EQ(loopback::peerPort(source), loopback::localPort(client.get()));

    // The event is still armed: the next connection is accepted as usual.
    const UniqueFd next = speakingSource();
}

TEST_F(SourceListenerTest, CloseAllSocketsClosesEverySocketAndCanRunTwice)
{
    closeAllSockets();
    expectAllSocketsClosed();

    listen();
    const UniqueFd source = connectSource();
    ScoreboardPeer board;
    ScoreboardPeer lastBoard;
    linkScoreboard(0, board);
    linkScoreboard(4, lastBoard);
    ASSERT_TRUE(engine->testJournal().JournalAppend("kept", 4));

    closeAllSockets();
    expectAllSocketsClosed();
    closeAllSockets();
    expectAllSocketsClosed();
    EXPECT_TRUE(loopback::seesClosed(source.get()));
    EXPECT_TRUE(waitFor([&] { return board.closedByRelay() && lastBoard.closedByRelay(); }));
    EXPECT_EQ(engine->journalCount(), 1) << "closing the sockets keeps the journal";
    EXPECT_TRUE(engine->listener().isWatching()) << "the watcher stays for the next Start";
}

TEST_F(SourceListenerTest, ListenAcceptAndCloseLeakNoDescriptor)
{
    // One round first, so that whatever the event loop opens once is open already.
    listen();
    connectSource();
    closeAllSockets();
    const int before = loopback::openDescriptorCount();

    for (int round = 0; round < 1000; ++round) {
        listen();
        UniqueFd client = connectSource();
        closeAllSockets();
        ASSERT_FALSE(HasFailure()) << "round " << round;
    }
    EXPECT_EQ(loopback::openDescriptorCount(), before);
}

// Teardown while a connection waits (its accept message may already be queued): the
// watcher is stopped and joined before the event goes, a queued message does nothing, and
// nothing reaches the engine once it has ended.
TEST_F(SourceListenerTest, TeardownWhileAConnectionWaits)
{
    listen();
    const UniqueFd waiting = loopback::connectTo(listenPort());
    engine->Shutdown();

    EXPECT_FALSE(engine->listener().isWatching());
    expectAllSocketsClosed();

    const FailureLog log(*engine);
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->listener().OnSourceAccept(0, 0), 0);
    EXPECT_TRUE(log.failures().empty());
    EXPECT_FALSE(engine->source().isOpen());

    engine.reset();
    QCoreApplication::processEvents();
}

// Teardown while the watcher sits in its wait: the wake ends the wait, and the thread has
// ended when teardown returns.
TEST_F(SourceListenerTest, TeardownWhileTheWatcherWaits)
{
    listen();
    const UniqueFd source = connectSource();
    engine->Shutdown();
    EXPECT_FALSE(engine->listener().isWatching());
    EXPECT_TRUE(loopback::seesClosed(source.get()));

    engine.reset();
    QCoreApplication::processEvents();
}

// The accept event cannot be made when the process has no descriptor to spare: the text
// carries the system's number, no watcher is started, and nothing is left open.
TEST(SourceListenerInit, EventThatCannotBeMadeIsReported)
{
    for (const int spare : {0, 1}) { // which of the event's two descriptors fails
        SCOPED_TRACE(spare);
        TestEngine engine;
        const std::set<int> before = loopback::openDescriptors();

        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowestFree, 0);
        ::close(lowestFree);
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
        rlimit tight = previous;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        QString error;
        const bool started = engine.InitNetwork(error);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);

        EXPECT_FALSE(started);
        EXPECT_EQ(error, QStringLiteral("Can't create WSAEvent!!!\r\nError = %1.").arg(EMFILE));
        EXPECT_FALSE(engine.listener().isWatching());
        EXPECT_EQ(loopback::openDescriptors(), before);
    }
}

// A watcher thread that cannot be started (here: no address space left for its stack) is
// reported as the other failures are, with the system's number; teardown is then clean.
TEST(SourceListenerInit, WatcherThatCannotStartIsReported)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#else
    TestEngine engine;

    // Threads get a stack larger than any that an ended thread left for reuse, so that the
    // new thread needs fresh address space.
    pthread_attr_t defaults;
    ASSERT_EQ(::pthread_getattr_default_np(&defaults), 0);
    std::size_t stackSize = 0;
    ASSERT_EQ(::pthread_attr_getstacksize(&defaults, &stackSize), 0);
    pthread_attr_t bigStack;
    ASSERT_EQ(::pthread_getattr_default_np(&bigStack), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&bigStack, 64 * 1024 * 1024), 0);
    ASSERT_EQ(::pthread_setattr_default_np(&bigStack), 0);

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &previous), 0);
    rlimit tight = previous;
    tight.rlim_cur = static_cast<rlim_t>(mappedBytes() + 1024 * 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    QString error;
    const bool started = engine.InitNetwork(error);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &previous), 0);
    ASSERT_EQ(::pthread_setattr_default_np(&defaults), 0);
    ::pthread_attr_destroy(&bigStack);
    ::pthread_attr_destroy(&defaults);

    EXPECT_FALSE(started);
    EXPECT_EQ(error,
              QStringLiteral("Can't start the accept watcher!!!\r\nError = %1.").arg(EAGAIN));
    EXPECT_FALSE(engine.listener().isWatching());
    engine.Shutdown();
#endif
}

} // namespace
