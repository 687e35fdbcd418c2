/*
 * Checks how SocketAddress reads, writes and compares numeric addresses, how isHostName tells
 * names from mistyped addresses, and how SocketOps looks names up and serves both IP families from
 * one listener. The address and name tests need no socket. The listener test joins the parts: it
 * binds and connects to parsed addresses, then compares what the two ends of each connection
 * report.
 */
#include "net/SocketAddress.h"
#include "net/HostName.h"
#include "net/SocketOps.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <string>
#include <vector>

namespace {

// Addresses as operators write them, and as the log writes them back.
TEST(SocketAddress, ReadsIpv4AndIpv6AndWritesThemBack)
{
    struct Case
    {
        const char *text;
        int family; // AF_UNSPEC: refused
        const char *written;
    };
    const Case cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1:80"},
        {"0.0.0.0", AF_INET, "0.0.0.0:80"},
        {"::1", AF_INET6, "[::1]:80"},
        {"2001:DB8:0:0::21", AF_INET6, "[2001:db8::21]:80"},
        {"::ffff:10.1.2.3", AF_INET6, "10.1.2.3:80"},
        {"::", AF_INET6, "[::]:80"},
        {"1.2.3", AF_UNSPEC, ""},
        {"256.1.1.1", AF_UNSPEC, ""},
        {" 1.2.3.4", AF_UNSPEC, ""},
        {"010.1.2.3", AF_UNSPEC, ""},
        {"[::1]", AF_UNSPEC, ""},
        {"fe80::1%eth0", AF_UNSPEC, ""},
        {"2001:db8:::1", AF_UNSPEC, ""},
        {"board-a.hall.example", AF_UNSPEC, ""},
        {"", AF_UNSPEC, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SocketAddress address;
        EXPECT_EQ(SocketAddress::parse(c.text, address), c.family != AF_UNSPEC);
        // A refused text must leave the fresh address at AF_UNSPEC, so one column gives both the
        // expected result and the family.
        EXPECT_EQ(address.family(), c.family);
        if (c.family != AF_UNSPEC) {
            address.setPort(80);
            EXPECT_EQ(address.text(), c.written);
        }
    }
    SocketAddress address;
    // The length of 8 keeps the zero byte: 3 characters, the zero and 4 more. Code that looked
    // only at the C string would stop after ::1 and accept it.
    EXPECT_FALSE(SocketAddress::parse(std::string("::1\0junk", 8), address));
}

// An IPv4 peer of a socket on :: is the IPv4 address it stands for: the same host, the same
// text, neither unspecified nor anything else it is not.
TEST(SocketAddress, MappedIpv4IsTheIpv4AddressItStandsFor)
{
    SocketAddress mapped;
    SocketAddress plain;
    ASSERT_TRUE(SocketAddress::parse("::ffff:127.0.0.1", mapped));
    ASSERT_TRUE(SocketAddress::parse("127.0.0.1", plain));
    mapped.setPort(5000);
    plain.setPort(5000);
    EXPECT_TRUE(mapped == plain);
    EXPECT_EQ(mapped.unmapped().family(), AF_INET);
    EXPECT_EQ(mapped.addressText(), "127.0.0.1");
    // Only the port changes here, which separates == (address and port) from sameHost (address
    // alone).
    plain.setPort(5001);
    EXPECT_FALSE(mapped == plain);
    EXPECT_TRUE(mapped.sameHost(plain));

    SocketAddress unspecified;
    // The mapped form is not all zero bytes, because of its ffff prefix, so a plain comparison
    // with :: would miss it.
    ASSERT_TRUE(SocketAddress::parse("::ffff:0.0.0.0", unspecified));
    EXPECT_TRUE(unspecified.isUnspecified());
    SocketAddress multicast;
    ASSERT_TRUE(SocketAddress::parse("ff02::1", multicast));
    EXPECT_TRUE(multicast.isMulticast());
    EXPECT_FALSE(mapped.isMulticast() || mapped.isUnspecified());
}

TEST(HostName, TellsNamesFromAddressesWrittenWrong)
{
    // A trailing dot, a single label and upper case are all allowed, and so are digits in the last
    // label as long as it is not a number.
    for (const char *name : {"board-a.hall.example", "board-a.hall.example.", "localhost", "b1",
                             "x.y1z", "A-1.example"}) {
        EXPECT_TRUE(isHostName(name)) << name;
    }
    // One character over the 63 that DNS allows in a label.
    const std::string longLabel(64, 'a');
    // Each label is within its limit, but the whole is 4 * 63 + 3 = 255 characters, over the 253
    // that a written name may have.
    const std::string longName = std::string(63, 'a') + '.' + std::string(63, 'b') + '.' +
                                 std::string(63, 'c') + '.' + std::string(63, 'd');
    for (const std::string &text :
         {std::string("192.168.1.300"), std::string("1.2.3"), std::string("10.1.2.3.4"),
          std::string(""), std::string("."), std::string("a..b"), std::string("-a.example"),
          std::string("a-.example"), std::string("board_a"), std::string("a b"), std::string("::1"),
          std::string("host:80"), longLabel, longName, std::string("a\0b", 3)}) {
        EXPECT_FALSE(isHostName(text)) << text;
    }
}

// The system's resolver: a name it knows gives its addresses, one it does not gives a reason.
TEST(SocketOps, LooksHostNamesUp)
{
    std::vector<SocketAddress> addresses;
    std::string reason;
    ASSERT_EQ(SocketOps::lookUpHost("localhost", addresses, reason), 0) << reason;
    ASSERT_FALSE(addresses.empty());
    for (const SocketAddress &address : addresses) {
        EXPECT_TRUE(address.addressText() == "127.0.0.1" || address.addressText() == "::1")
            << address.addressText();
    }
    // The vector still holds localhost's addresses, so the check below shows that a failed lookup
    // empties it. The .invalid domain is reserved and never resolves.
    EXPECT_EQ(SocketOps::lookUpHost("no-such-board.invalid", addresses, reason), ENOENT);
    EXPECT_TRUE(addresses.empty());
    EXPECT_FALSE(reason.empty());
}

// One socket on :: takes IPv4 and IPv6 connections; each peer is written as its own family.
TEST(SocketOps, ListenerOnEveryAddressTakesBothFamilies)
{
    UniqueFd listener;
    ASSERT_EQ(SocketOps::createTcpSocket(listener, AF_INET6), 0);
    // Comes before the bind, since Linux refuses to change IPV6_V6ONLY on a bound socket.
    ASSERT_EQ(SocketOps::acceptBothFamilies(listener.get()), 0);
    SocketAddress every;
    ASSERT_TRUE(SocketAddress::parse("::", every));
    ASSERT_EQ(SocketOps::bindAddress(listener.get(), every), 0);
    ASSERT_EQ(SocketOps::listenForConnections(listener.get()), 0);
    int port = 0;
    // No port was set on the address, so the system chose one, and the clients need it.
    ASSERT_EQ(SocketOps::localPort(listener.get(), port), 0);

    for (const char *from : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(from);
        SocketAddress target;
        ASSERT_TRUE(SocketAddress::parse(from, target));
        UniqueFd client;
        ASSERT_EQ(SocketOps::createTcpSocket(client, target.family()), 0);
        const int started = SocketOps::startConnect(client.get(), target, port);
        ASSERT_TRUE(started == 0 || started == EINPROGRESS) << started;
        pollfd waiting{listener.get(), POLLIN, 0};
        // Waits until the connection is queued, so that the accept below has one to take.
        ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
        UniqueFd accepted;
        ASSERT_EQ(SocketOps::acceptConnection(listener.get(), accepted), 0);
        int clientPort = 0;
        ASSERT_EQ(SocketOps::localPort(client.get(), clientPort), 0);
        std::string name;
        ASSERT_EQ(SocketOps::peerName(accepted.get(), name), 0);
        EXPECT_EQ(name, hostAndPort(from, clientPort));
        SocketAddress peer;
        SocketAddress clientEnd;
        ASSERT_EQ(SocketOps::peerAddress(accepted.get(), peer), 0);
        ASSERT_EQ(SocketOps::localAddress(client.get(), clientEnd), 0);
        EXPECT_TRUE(peer == clientEnd) << peer.text() << " " << clientEnd.text();
    }
}

} // namespace
