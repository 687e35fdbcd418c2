#include "net/SocketOps.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <string>
#include <vector>

namespace {

bool isCloseOnExec(int fd)
{
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

bool isNonBlocking(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A listener made the way the program makes its own, on a port of the system's choosing.
UniqueFd programListener(int port = 0)
{
    UniqueFd listener;
    EXPECT_EQ(SocketOps::createTcpSocket(listener), 0);
    EXPECT_EQ(SocketOps::allowAddressReuse(listener.get()), 0);
    EXPECT_EQ(SocketOps::bindAnyAddress(listener.get(), port), 0);
    EXPECT_EQ(SocketOps::listenForConnections(listener.get()), 0);
    EXPECT_EQ(SocketOps::makeNonBlocking(listener.get()), 0);
    return listener;
}

int portOf(const UniqueFd &socket)
{
    int port = -1;
    EXPECT_EQ(SocketOps::localPort(socket.get(), port), 0);
    return port;
}

// A connected pair: the test's client and the connection accepted by the socket layer.
struct Connection
{
    UniqueFd client;
    UniqueFd accepted;
};

Connection connectPair()
{
    const UniqueFd listener = programListener();
    Connection pair;
    pair.client = loopback::connectTo(portOf(listener));
    EXPECT_TRUE(pair.client.isOpen());
    EXPECT_EQ(SocketOps::acceptConnection(listener.get(), pair.accepted), 0);
    return pair;
}

TEST(SocketOps, NewSocketIsBlockingAndCloseOnExec)
{
    UniqueFd socket;
    ASSERT_EQ(SocketOps::createTcpSocket(socket), 0);
    EXPECT_TRUE(socket.isOpen());
    EXPECT_TRUE(isCloseOnExec(socket.get()));
    EXPECT_FALSE(isNonBlocking(socket.get()));
}

TEST(SocketOps, AcceptHandsOverNonBlockingCloseOnExecConnections)
{
    const UniqueFd listener = programListener();
    UniqueFd accepted;
    EXPECT_EQ(SocketOps::acceptConnection(listener.get(), accepted), EAGAIN);
    EXPECT_FALSE(accepted.isOpen());

    const UniqueFd client = loopback::connectTo(portOf(listener));
    ASSERT_EQ(SocketOps::acceptConnection(listener.get(), accepted), 0);
    EXPECT_TRUE(isNonBlocking(accepted.get()));
    EXPECT_TRUE(isCloseOnExec(accepted.get()));
    EXPECT_EQ(loopback::peerPort(accepted.get()), loopback::localPort(client.get()));

    // A closed listener: the system's own number comes back.
    UniqueFd none;
    EXPECT_EQ(SocketOps::acceptConnection(-1, none), EBADF);
    EXPECT_FALSE(none.isOpen());
}

TEST(SocketOps, ReceiveNeverWaitsAndTellsDataFromEndOfStream)
{
    Connection pair = connectPair();
    char buffer[4096];

    SocketOps::Transfer received = SocketOps::receiveSome(pair.accepted.get(), buffer, 4096);
    EXPECT_EQ(received.count, -1);
    EXPECT_EQ(received.error, EAGAIN);

    ASSERT_EQ(::send(pair.client.get(), "abc", 3, 0), 3);
    pollfd readable{pair.accepted.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    received = SocketOps::receiveSome(pair.accepted.get(), buffer, 4096);
    EXPECT_EQ(received.count, 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    pair.client.reset();
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    received = SocketOps::receiveSome(pair.accepted.get(), buffer, 4096);
    EXPECT_EQ(received.count, 0);
}

// How the peer ends, with bytes it sent still unread: seen without reading them.
struct PeerEnd
{
    const char *name;
    bool reset; // linger 0: a reset rather than an orderly close
    int code;   // what peerEnded then gives
};

class PeerEnds : public ::testing::TestWithParam<PeerEnd>
{
};

TEST_P(PeerEnds, SeenBeforeWhatWaitsIsRead)
{
    Connection pair = connectPair();
    ASSERT_EQ(::send(pair.client.get(), "unread", 6, 0), 6);
    EXPECT_EQ(SocketOps::peerEnded(pair.accepted.get()), 0) << "still open";
    if (GetParam().reset) {
        const linger abortive{1, 0};
        ASSERT_EQ(
            ::setsockopt(pair.client.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    }
    pair.client.reset();
    pollfd ended{pair.accepted.get(), POLLRDHUP, 0};
    ASSERT_EQ(::poll(&ended, 1, 10000), 1);
    EXPECT_EQ(SocketOps::peerEnded(pair.accepted.get()), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Ends, PeerEnds,
                         ::testing::Values(PeerEnd{"Close", false, EPIPE},
                                           PeerEnd{"Reset", true, ECONNRESET}),
                         [](const auto &param) { return param.param.name; });

// A send to a peer that has gone must give an error, never SIGPIPE, whose default action
// would end the process.
TEST(SocketOps, SendToClosedPeerFailsWithoutSignal)
{
    ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
    Connection pair = connectPair();
    pair.accepted.reset();
    std::vector<char> block(4096, 'x');
    const iovec slice{block.data(), block.size()};
    SocketOps::Transfer sent;
    for (int k = 0; k < 1000 && sent.error == 0; ++k) {
        sent = SocketOps::sendSlices(pair.client.get(), &slice, 1);
    }
    EXPECT_EQ(sent.count, -1);
    EXPECT_TRUE(sent.error == EPIPE || sent.error == ECONNRESET) << sent.error;
}

// The listener's port must open again at once after a run whose connections wait out
// TIME_WAIT, and must still fail where another socket listens.
TEST(SocketOps, AddressReuseRebindsAfterTimeWaitButNotOverAListener)
{
    int port = 0;
    Connection pair;
    {
        const UniqueFd listener = programListener();
        port = portOf(listener);
        pair.client = loopback::connectTo(port);
        ASSERT_EQ(SocketOps::acceptConnection(listener.get(), pair.accepted), 0);
        // The server side closes first and the client stays open, so the server's end of the
        // connection waits in FIN_WAIT2, as it would in TIME_WAIT had the client closed too: the
        // system keeps the one state always, whereas it skips TIME_WAIT when its table is full,
        // as on a machine that many connections have just crossed.
        pair.accepted.reset();
        ASSERT_TRUE(loopback::seesClosed(pair.client.get()));
    }

    UniqueFd plain;
    ASSERT_EQ(SocketOps::createTcpSocket(plain), 0);
    EXPECT_EQ(SocketOps::bindAnyAddress(plain.get(), port), EADDRINUSE)
        << "the fixture left no connection waiting on the port";

    UniqueFd reusing;
    ASSERT_EQ(SocketOps::createTcpSocket(reusing), 0);
    ASSERT_EQ(SocketOps::allowAddressReuse(reusing.get()), 0);
    EXPECT_EQ(SocketOps::bindAnyAddress(reusing.get(), port), 0);
    ASSERT_EQ(SocketOps::listenForConnections(reusing.get()), 0);

    struct Occupant
    {
        const char *name;
        in_addr_t host;
        bool reuse;
    };
    for (const Occupant &occupant : {Occupant{"any address", INADDR_ANY, false},
                                     Occupant{"any address, reusing", INADDR_ANY, true},
                                     Occupant{"loopback", INADDR_LOOPBACK, false},
                                     Occupant{"loopback, reusing", INADDR_LOOPBACK, true}}) {
        SCOPED_TRACE(occupant.name);
        const UniqueFd other = loopback::listenOn(0, occupant.host, occupant.reuse);
        ASSERT_TRUE(other.isOpen());
        UniqueFd second;
        ASSERT_EQ(SocketOps::createTcpSocket(second), 0);
        ASSERT_EQ(SocketOps::allowAddressReuse(second.get()), 0);
        EXPECT_EQ(SocketOps::bindAnyAddress(second.get(), loopback::localPort(other.get())),
                  EADDRINUSE);
    }
}

TEST(SocketOps, PortKeepsItsLow16Bits)
{
    const int free = loopback::freePort();
    for (const int port : {free + 65536, free + 3 * 65536}) {
        UniqueFd listener;
        ASSERT_EQ(SocketOps::createTcpSocket(listener), 0);
        ASSERT_EQ(SocketOps::bindAnyAddress(listener.get(), port), 0);
        EXPECT_EQ(portOf(listener), free);
    }
}

// A connect that does not wait: under way or done at once, then its outcome; a port that
// cannot be connected to is refused before anything is sent.
TEST(SocketOps, ConnectWithoutWaitingReportsTheSystemsNumber)
{
    const UniqueFd listener = programListener();
    const SocketAddress local(in_addr{htonl(INADDR_LOOPBACK)}, 0);
    const auto connectNonBlocking = [&](int port, UniqueFd &client) {
        EXPECT_EQ(SocketOps::createTcpSocket(client), 0);
        EXPECT_EQ(SocketOps::makeNonBlocking(client.get()), 0);
        const int started = SocketOps::startConnect(client.get(), local, port);
        if (started != EINPROGRESS) {
            return started;
        }
        pollfd writable{client.get(), POLLOUT, 0};
        EXPECT_EQ(::poll(&writable, 1, 10000), 1);
        return SocketOps::connectResult(client.get());
    };

    UniqueFd client;
    EXPECT_EQ(connectNonBlocking(portOf(listener), client), 0);
    UniqueFd accepted;
    EXPECT_TRUE(loopback::hasWaitingConnection(listener.get()));
    EXPECT_EQ(SocketOps::acceptConnection(listener.get(), accepted), 0);

    UniqueFd refused;
    EXPECT_EQ(connectNonBlocking(loopback::freePort(), refused), ECONNREFUSED);
    for (const int port : {0, -1, 65536, portOf(listener) + 65536}) {
        UniqueFd unusable;
        EXPECT_EQ(connectNonBlocking(port, unusable), EINVAL) << port;
    }
}

// Several slices go in one call, in order; a full socket takes what fits and then nothing
// (EAGAIN), and what it holds unacknowledged is counted until the peer reads.
TEST(SocketOps, SlicesGoInOrderAndAFullSocketTakesWhatFits)
{
    Connection pair = connectPair();
    std::string first = "one,";
    std::string second = "two,";
    std::string third = "three";
    const iovec slices[] = {
        {first.data(), first.size()}, {second.data(), second.size()}, {third.data(), third.size()}};
    const SocketOps::Transfer sent = SocketOps::sendSlices(pair.client.get(), slices, 3);
    EXPECT_EQ(sent.count, 13);
    std::string received(13, '\0');
    ASSERT_EQ(::recv(pair.accepted.get(), received.data(), received.size(), MSG_WAITALL), 13);
    EXPECT_EQ(received, "one,two,three");

    std::vector<char> block(65536, 'x');
    const iovec big{block.data(), block.size()};
    SocketOps::Transfer last;
    while ((last = SocketOps::sendSlices(pair.client.get(), &big, 1)).count > 0) {
    }
    EXPECT_EQ(last.error, EAGAIN);
    int unacknowledged = 0;
    EXPECT_EQ(SocketOps::unacknowledgedBytes(pair.client.get(), unacknowledged), 0);
    EXPECT_GT(unacknowledged, 0);

    char sink[65536];
    pollfd readable{pair.accepted.get(), POLLIN, 0};
    while (::poll(&readable, 1, 200) == 1 &&
           ::recv(pair.accepted.get(), sink, sizeof sink, 0) > 0) {
    }
    EXPECT_EQ(SocketOps::unacknowledgedBytes(pair.client.get(), unacknowledged), 0);
    EXPECT_EQ(unacknowledged, 0);
}

} // namespace
