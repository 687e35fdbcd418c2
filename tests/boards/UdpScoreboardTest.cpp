// Scoreboards on UDP: a unicast receiver and two receivers of one multicast group on loopback
// get every chunk of a paced stream, in order, in datagrams that are never larger than one
// Ethernet frame carries; what came before the link is not sent (there is nothing to replay to).

#include "boards/UdpScoreboard.h"
#include "boards/UdpOptions.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestEngine.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

using LinkState = RelayEngine::LinkState;

constexpr const char *kGroup = "239.255.73.33";

// A UDP receiver on loopback: bound to port on address (a multicast group it joins on the
// loopback interface, or 127.0.0.1), keeping each datagram it reads.
class DatagramReceiver
{
public:
    DatagramReceiver(const char *address, int port)
    {
        m_socket.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
        const int on = 1;
        ::setsockopt(m_socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address, &bound.sin_addr);
        EXPECT_EQ(::bind(m_socket.get(), reinterpret_cast<sockaddr *>(&bound), sizeof bound), 0);
        if (IN_MULTICAST(ntohl(bound.sin_addr.s_addr))) {
            ip_mreq membership{};
            membership.imr_multiaddr = bound.sin_addr;
            membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(::setsockopt(m_socket.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                                   sizeof membership),
                      0);
        }
    }

    // Reads what has arrived.
    void poll()
    {
        char buffer[65536];
        for (ssize_t got = ::recv(m_socket.get(), buffer, sizeof buffer, 0); got >= 0;
             got = ::recv(m_socket.get(), buffer, sizeof buffer, 0)) {
            m_datagrams.emplace_back(buffer, static_cast<std::size_t>(got));
        }
    }

    std::string received() const
    {
        std::string all;
        for (const std::string &datagram : m_datagrams) {
            all += datagram;
        }
        return all;
    }
    std::size_t count() const { return m_datagrams.size(); }
    std::size_t largest() const
    {
        std::size_t most = 0;
        for (const std::string &datagram : m_datagrams) {
            most = std::max(most, datagram.size());
        }
        return most;
    }

private:
    UniqueFd m_socket;
    std::vector<std::string> m_datagrams;
};

TEST(UdpScoreboardTest, UnicastAndMulticastReceiversGetEveryDatagramInOrder)
{
    TestEngine engine;
    FailureLog log{engine};
    QString error;
    ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
    ASSERT_TRUE(engine.Start(loopback::freePort()));
    const int unicastPort = loopback::freePort();
    const int groupPort = loopback::freePort();
    DatagramReceiver unicast("127.0.0.1", unicastPort);
    DatagramReceiver first(kGroup, groupPort);
    DatagramReceiver second(kGroup, groupPort);

    SourcePeer source(engine.listeningPort());
    ASSERT_TRUE(source.send("before the link,"));
    ASSERT_TRUE(waitFor([&] { return engine.journalBytes() == 16; }));
    engine.ConnectClient(0, QStringLiteral("udp:127.0.0.1"), unicastPort);
    UdpOptions loopbackGroup;
    loopbackGroup.interfaceAddress = QStringLiteral("127.0.0.1");
    loopbackGroup.ttl = 0;
    engine.ConnectClient(1, BoardTarget{QStringLiteral("udp:") + QLatin1String(kGroup), groupPort,
                                        loopbackGroup.text()});
    ASSERT_EQ(engine.linkState(0), LinkState::Live);
    ASSERT_EQ(engine.linkState(1), LinkState::Live);

    // Paced: each piece is in the journal before the next is sent, so that a piece longer than
    // a frame arrives as a chunk of its own and must be split.
    std::string stream;
    for (std::size_t length : {1u, 1472u, 1473u, 4096u, 3000u, 100u, 2944u, 7u}) {
        const std::string piece = patternBytes(length, static_cast<unsigned>(stream.size()));
        stream += piece;
        ASSERT_TRUE(source.send(piece));
        ASSERT_TRUE(
            waitFor([&] { return engine.journalBytes() == 16 + std::int64_t(stream.size()); }));
    }
    for (DatagramReceiver *receiver : {&unicast, &first, &second}) {
        EXPECT_TRUE(waitFor([&] {
            receiver->poll();
            return receiver->received().size() >= stream.size();
        }));
        EXPECT_EQ(receiver->received(), stream) << "lost, doubled or out of order";
        EXPECT_LE(receiver->largest(), UdpScoreboard::kMaxDatagram);
    }
    EXPECT_EQ(engine.scoreboardFigures(0).datagramsDropped, 0);
    EXPECT_EQ(engine.scoreboardFigures(0).bytesSent, std::int64_t(stream.size()));
    EXPECT_EQ(engine.scoreboardFigures(1).datagramsSent, std::int64_t(first.count()));
    EXPECT_GE(first.count(), 14u) << "a chunk longer than a frame went as one datagram";
    EXPECT_TRUE(log.failures().empty());
}

// An interface address that is no interface's: the link fails with it named, and is tried
// again as any failed link.
TEST(UdpScoreboardTest, InterfaceThatIsNotThereFailsTheLink)
{
    TestEngine engine;
    FailureLog log{engine};
    QString error;
    ASSERT_TRUE(engine.InitNetwork(error)) << error.toStdString();
    ASSERT_TRUE(engine.Start(loopback::freePort()));
    UdpOptions options;
    options.interfaceAddress = QStringLiteral("192.0.2.254");
    engine.ConnectClient(
        0, BoardTarget{QStringLiteral("udp:") + QLatin1String(kGroup), 9, options.text()});
    ASSERT_EQ(log.failures().size(), 1u);
    EXPECT_TRUE(log.failures()[0].text.contains(QStringLiteral("192.0.2.254")))
        << log.failures()[0].text.toStdString();
    EXPECT_EQ(engine.linkState(0), LinkState::None);
}

} // namespace
