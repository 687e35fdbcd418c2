/*
 * Plays standbys by hand, over loopback sockets, against a FollowerServer on a test engine. The
 * fixture feeds the engine's run and gathers the server's log lines, while TestStandby sends a
 * greeting and keeps what comes back for parsing into frames. The tests go through resuming at an
 * offset, refused connections, a flood and a standby that does not read. Engine, server and test
 * share one thread, so the server gets its turn only while a test waits or processes events, and a
 * blocking read would stall both ends.
 */
#include "standby/FollowerServer.h"
#include "net/FollowerProtocol.h"
#include "net/SocketOps.h"
#include "support/ConnectionFlood.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTimer>

#include <algorithm>

#include <string>
#include <vector>

#include <sys/socket.h>

namespace {

using namespace FollowerProtocol;
using namespace std::chrono_literals;

// A standby as the test plays it: it greets, and reads the frames that come, without ever
// holding up the engine, which runs on the test's thread.
class TestStandby
{
public:
    explicit TestStandby(int port)
        : m_socket(loopback::connectTo(port))
    {
        SocketOps::makeNonBlocking(m_socket.get());
    }

    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
    // ends the process. The assertion leaves only this helper, so the calling test runs on after a
    // failure.
    void send(const std::string &bytes)
    {
        ASSERT_EQ(::send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The tests greet with run 0 and offset 0 for a standby that holds nothing yet.
    void greet(std::uint64_t run, std::uint64_t offset)
    {
        send(helloBytes({kVersion, run, offset}));
    }

    // Reads what waits; true once the relay has closed the connection.
    bool read()
    {
        char buffer[65536];
        for (;;) {
            const SocketOps::Transfer got =
                SocketOps::receiveSome(m_socket.get(), buffer, sizeof buffer);
            if (got.count > 0) {
                m_received.append(buffer, static_cast<std::size_t>(got.count));
                continue;
            }
            // A count of 0 is the relay's orderly end, and an error such as a reset counts as
            // closed too. EAGAIN only means that nothing waits now. Once set, m_closed stays set.
            m_closed = m_closed || got.count == 0 || (got.error && got.error != EAGAIN);
            return m_closed;
        }
    }
    // The frames read so far, ticks left out.
    std::vector<Frame> frames()
    {
        read();
        std::vector<Frame> frames;
        std::size_t at = 0;
        for (;;) {
            // Parsing starts at the first byte on each call, so a frame keeps its index as more
            // arrive. A frame that is still incomplete ends the list and is tried again on the
            // next call; a malformed one fails the test.
            const FrameRead next = readFrame(m_received.data() + at, m_received.size() - at);
            if (next.status != Status::Done) {
                EXPECT_NE(next.status, Status::Bad) << next.why;
                return frames;
            }
            // Ticks would make the frame counts and indexes depend on timing.
            if (next.frame.type != FrameType::Tick) {
                frames.push_back(next.frame);
            }
            at += next.used;
        }
    }
    // The chunks' bytes, in order, each checked to stand at its offset.
    std::string chunks()
    {
        std::string bytes;
        // A Run frame sets the offset that the next chunk must have. After a greeting at offset 3
        // of "abcdefghi", Run says 3, "def" stands at 3 and "ghi" at 6. A later run resets the
        // offset, but its bytes are added to the same string.
        std::uint64_t expected = 0;
        for (const Frame &frame : frames()) {
            if (frame.type == FrameType::Run) {
                expected = frame.offset;
            } else if (frame.type == FrameType::Chunk) {
                EXPECT_EQ(frame.offset, expected);
                bytes.append(frame.data, frame.size);
                expected += frame.size;
            }
        }
        return bytes;
    }
    // Reads first, because the end of the stream shows only after the bytes sent before it; these
    // stay available to frames().
    bool closed() { return read(); }
    void setReceiveBuffer(int bytes)
    {
        setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }

private:
    UniqueFd m_socket;
    // All bytes since the connection was made; nothing is removed, as frames() parses from the
    // start.
    std::string m_received;
    bool m_closed = false;
};

// SetUp leaves a source connected but no run begun, so each test calls beginRun() before it feeds.
class FollowerServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RelayTimes times = engine.times();
        // The time a connection has to deliver its whole greeting; the slow greeting below is
        // paced against it.
        times.followerGreeting = 500ms;
        engine.setTimes(times);
        RelayConfig config;
        config.source = SourceIdentity::Kind::Stream;
        QString error;
        ASSERT_TRUE(engine.Apply(config, error)) << error.toStdString();
        std::string bad;
        ASSERT_TRUE(allow.parse("127.0.0.0/8", bad));
        server.setAllow(allow);
        SocketAddress where;
        ASSERT_TRUE(SocketAddress::parse("127.0.0.1", where));
        ASSERT_TRUE(server.listen(where, error)) << error.toStdString();
        QObject::connect(&server, &FollowerServer::reported,
                         [this](QtMsgType, const QString &line) { lines << line; });
        engine.sourceSink().sourceConnected(
            SourceIdentity{SourceIdentity::Kind::Stream, QStringLiteral("a stream")});
    }

    // Each call makes one chunk, which the frame counts below rely on.
    void feed(const std::string &bytes)
    {
        SourceSink &sink = engine.sourceSink();
        sink.append(bytes.data(), bytes.size(), false);
        sink.forward();
    }

    // Needs a begun run, as there is no current run to read before that. It follows the engine, so
    // after another beginRun() it gives the new id.
    std::uint64_t runId() const { return engine.currentRun()->identity.id; }

    TestEngine engine;
    // Declared after the engine it refers to, so it is built after it and destroyed before it.
    FollowerServer server{engine};
    AddressAllowList allow;
    QStringList lines;
};

TEST_F(FollowerServerTest, AStandbyGetsTheWholeRunThenLiveAndResumesWhereItStands)
{
    engine.sourceSink().beginRun();
    feed("abc");
    feed("def");
    TestStandby first(server.port());
    first.greet(0, 0);
    ASSERT_TRUE(waitFor([&] { return first.chunks() == "abcdef"; }));
    feed("ghi");
    ASSERT_TRUE(waitFor([&] { return first.chunks() == "abcdefghi"; }));
    const std::vector<Frame> frames = first.frames();
    // One Run frame, then "abc", "def" and "ghi".
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].type, FrameType::Run);
    EXPECT_EQ(frames[0].run, runId());
    EXPECT_EQ(frames[0].offset, 0u);
    EXPECT_EQ(frames[0].text, "a stream");
    EXPECT_EQ(frames[0].start, engine.currentRun()->identity.start);
    EXPECT_EQ(std::string(frames[3].data, frames[3].size), "ghi"); // chunk for chunk
    ASSERT_EQ(server.followers().size(), 1u);
    EXPECT_EQ(server.followers()[0].offset, 9);
    EXPECT_EQ(server.followers()[0].lagBytes, 0);

    // Back at the offset it holds, or anywhere before it, it is sent what follows, once.
    struct Case
    {
        std::uint64_t run;
        std::uint64_t offset;
        // The offset that the Run frame must name: the greeting's own if the run matches,
        // otherwise 0.
        std::uint64_t from;
        std::string sent;
    };
    // The whole run is 9 bytes, so a standby at 9 gets a Run frame and no chunk, and one at 3
    // misses out "abc". Flipping a bit of the id gives a run that is surely not this one, and its
    // offset 6 is then ignored.
    const Case cases[] = {
        {runId(), 9, 9, ""},
        {runId(), 3, 3, "defghi"},
        {runId(), 0, 0, "abcdefghi"},
        {runId() ^ 2, 6, 0, "abcdefghi"}, // another run: this one whole
    };
    for (const Case &c : cases) {
        TestStandby again(server.port());
        again.greet(c.run, c.offset);
        ASSERT_TRUE(waitFor([&] { return again.frames().size() >= 1; }));
        EXPECT_EQ(again.frames()[0].offset, c.from);
        EXPECT_TRUE(waitFor([&] { return again.chunks() == c.sent; }));
    }
    // A new run is told before its first chunk.
    engine.sourceSink().beginRun();
    feed("new");
    ASSERT_TRUE(waitFor([&] { return first.chunks() == "abcdefghinew"; }));
    // Indexes 0 to 3 are the first run's frames, so the new Run frame is at 4, ahead of "new".
    EXPECT_EQ(first.frames()[4].type, FrameType::Run);
    EXPECT_EQ(first.frames()[4].run, runId());
}

TEST_F(FollowerServerTest, HostileConnectionsAreRefusedWithALineAndGetNoByteOfTheJournal)
{
    engine.sourceSink().beginRun();
    feed("secret score");
    struct Case
    {
        const char *what;
        std::string greeting;
        bool slow;
        bool refusalFrame;
        const char *logged;
    };
    // "secret score" has 12 bytes, so 13 is the first offset out of range; 12 itself would be a
    // standby that is up to date.
    const std::string beyond = helloBytes({kVersion, runId(), 13});
    // A peer that does not speak the protocol, or never finishes its greeting, is closed without a
    // frame. One whose version or offset is refused gets a Refusal frame first. The five bytes of
    // the version case suffice: the run and offset need not have come.
    const Case cases[] = {
        {"garbage", "GET / HTTP/1.1\r\n\r\n", false, false, "not a follower's greeting"},
        {"an unknown version", "TQFL\x07", false, true, "version 7"},
        {"an offset beyond the run", beyond, false, true, "holds 13 bytes"},
        {"a greeting a byte at a time", helloBytes({kVersion, 0, 0}), true, false,
         "no whole greeting"},
    };
    for (const Case &c : cases) {
        lines.clear();
        TestStandby standby(server.port());
        if (c.slow) {
            for (const char byte : c.greeting) {
                standby.send(std::string(1, byte));
                // At up to 100 ms a byte, the 500 ms for the greeting are gone after about five
                // bytes. The deadline covers the greeting as a whole, so a steady trickle does not
                // extend it. The loop stops at the close, as a further send could fail its
                // assertion.
                if (waitFor([&] { return standby.closed(); }, 100ms)) {
                    break;
                }
            }
        } else {
            standby.send(c.greeting);
        }
        EXPECT_TRUE(waitFor([&] { return standby.closed(); })) << c.what;
        const std::vector<Frame> frames = standby.frames();
        EXPECT_EQ(frames.size(), c.refusalFrame ? 1u : 0u) << c.what;
        for (const Frame &frame : frames) {
            EXPECT_EQ(frame.type, FrameType::Refusal) << c.what;
        }
        ASSERT_TRUE(waitFor([&] { return !lines.isEmpty(); })) << c.what;
        EXPECT_TRUE(lines.join(u'\n').contains(QLatin1String(c.logged)))
            << c.what << ": " << lines.join(u'\n').toStdString();
        EXPECT_TRUE(server.followers().empty()) << c.what;
    }
    // Each of the four cases counts once.
    EXPECT_EQ(server.refusedCount(), 4);

    // Nobody that the list does not name, and nobody at all with an empty list.
    for (const char *list : {"10.0.0.0/8", ""}) {
        lines.clear();
        std::string bad;
        AddressAllowList others = AddressAllowList::nobody();
        if (*list) {
            ASSERT_TRUE(others.parse(list, bad));
        }
        server.setAllow(others);
        TestStandby stranger(server.port());
        // A valid greeting, so that only the address can be the reason for the refusal. The server
        // cannot close the connection before this is sent, since it runs on this thread.
        stranger.greet(0, 0);
        EXPECT_TRUE(waitFor([&] { return stranger.closed(); })) << list;
        EXPECT_TRUE(stranger.frames().empty()) << list;
    }
    // The four above and one stranger for each list.
    EXPECT_EQ(server.refusedCount(), 6);
    EXPECT_EQ(DescriptorReserve::heldForOutsiders(), 0);
}

TEST_F(FollowerServerTest, AThousandConnectionsCostABoundedNumberAndLeaveTheServerUsable)
{
    engine.sourceSink().beginRun();
    feed("score");
    long long most = 0;
    QTimer sampler;
    // Samples the count while the flood runs, because the figure at its end would not show the
    // peak.
    QObject::connect(&sampler, &QTimer::timeout,
                     [&] { most = std::max(most, DescriptorReserve::heldForOutsiders()); });
    sampler.start(1);
    ConnectionFlood flood({server.port()}, 1000, 100);
    ASSERT_TRUE(flood.finish(60s));
    EXPECT_LE(most, FollowerServer::kMaxGreetings);
    EXPECT_GT(server.refusedCount(), 0);
    EXPECT_TRUE(lines.join(u'\n').contains(QLatin1String("refused: full")));
    // The silent ones are closed at their deadline; a standby then follows.
    EXPECT_TRUE(waitFor([] { return DescriptorReserve::heldForOutsiders() == 0; }));
    TestStandby standby(server.port());
    standby.greet(0, 0);
    EXPECT_TRUE(waitFor([&] { return standby.chunks() == "score"; }));
}

TEST_F(FollowerServerTest, AStandbyThatDoesNotReadIsCutAtTheJournalsLimit)
{
    RelayConfig config;
    config.source = SourceIdentity::Kind::Stream;
    config.journalLimitMiB = 1;
    QString error;
    ASSERT_TRUE(engine.Apply(config, error));
    engine.sourceSink().beginRun();
    TestStandby standby(server.port());
    // A small buffer that is never read makes the server's sending back up early.
    standby.setReceiveBuffer(4096);
    standby.greet(0, 0);
    // Feeding starts only once the standby is a follower, so that the cut is made on an accepted
    // one.
    ASSERT_TRUE(waitFor([&] { return server.followers().size() == 1; }));
    const std::string chunk = patternBytes(4096);
    // 256 chunks of 4096 bytes make 1 MiB, so the loop feeds at most 16 MiB, sixteen times the
    // journal's limit; what the socket buffers take in comes on top of that limit. Events are
    // processed after each chunk so that the server can send and cut, and the loop ends as soon as
    // it has.
    for (int i = 0; i < 16 * 256 && !server.followers().empty(); ++i) {
        feed(chunk);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(waitFor([&] { return server.followers().empty(); }));
    EXPECT_TRUE(lines.join(u'\n').contains(QLatin1String("more than the journal keeps")))
        << lines.join(u'\n').toStdString();
}

} // namespace
