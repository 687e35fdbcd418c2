// A TCP scoreboard's link reading the journal through its cursor as the socket takes bytes.

#include "boards/ScoreboardLink.h"
#include "journal/JournalCursor.h"
#include "journal/PacketJournal.h"
#include "net/SocketOps.h"
#include "support/Loopback.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <string>

namespace {

class Journal : public PacketJournal
{
public:
    void append(const std::string &bytes)
    {
        ASSERT_TRUE(JournalAppend(bytes.data(), static_cast<int>(bytes.size())));
    }
};

// A link sends many chunks in one call; a socket that takes only part of them stops it
// part-way through a chunk, and the next send goes on at exactly the next byte.
TEST(ScoreboardLink, PartialSendsResumeAtTheNextByte)
{
    const UniqueFd board = loopback::listenOn();
    UniqueFd socket;
    ASSERT_EQ(SocketOps::createTcpSocket(socket), 0);
    ASSERT_EQ(SocketOps::makeNonBlocking(socket.get()), 0);
    const int small = 4096;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const SocketAddress local(in_addr{htonl(INADDR_LOOPBACK)}, 0);
    const int started =
        SocketOps::startConnect(socket.get(), local, loopback::localPort(board.get()));
    ASSERT_TRUE(started == 0 || started == EINPROGRESS);
    const UniqueFd boardEnd(::accept4(board.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(boardEnd.isOpen());
    const int tiny = 4096;
    ::setsockopt(boardEnd.get(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);

    Journal journal;
    std::string expected;
    for (unsigned k = 0; k < 60; ++k) {
        const std::string chunk = patternBytes(1000 + k * 7, k);
        journal.append(chunk);
        expected += chunk;
    }
    ScoreboardLink link;
    link.startConnecting(std::move(socket), ScoreboardLink::Clock::now());
    pollfd writable{link.fd(), POLLOUT, 0};
    ASSERT_EQ(::poll(&writable, 1, 10000), 1);
    ASSERT_EQ(
        link.finishConnecting(JournalCursor(journal.currentRun()), ScoreboardLink::Clock::now()),
        0);

    std::string received;
    int partialSends = 0;
    while (received.size() < expected.size()) {
        ASSERT_EQ(link.send(), 0);
        if (link.waitsForRoom()) {
            ++partialSends;
        }
        char buffer[16384];
        pollfd readable{boardEnd.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 10000), 1);
        const ssize_t count = ::recv(boardEnd.get(), buffer, sizeof buffer, 0);
        ASSERT_GT(count, 0);
        received.append(buffer, static_cast<std::size_t>(count));
        if (received.size() < expected.size() / 2) {
            journal.append("x"); // the tail grows while the link catches up
            expected += "x";
        }
    }
    EXPECT_GT(partialSends, 0);
    EXPECT_TRUE(received == expected);
    ASSERT_EQ(link.send(), 0);
    EXPECT_FALSE(link.hasUnsent());
}

} // namespace
