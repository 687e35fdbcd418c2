/*
 * Checks that NetlinkAddresses turns rtnetlink address messages into a list of added and removed
 * addresses, first from bytes built here and then from the running kernel. The helpers ipv4 and
 * ipv6 give raw address bytes, message wraps them as attributes, and a table of cases passes the
 * result to parse. The last test opens a real netlink socket, asks for a dump, and receives and
 * parses until the dump's end is seen.
 */
#include "net/NetlinkAddresses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace {

// One netlink message of type with an ifaddrmsg of family on interface 3, and each attribute.
std::string message(int type, int family,
                    std::initializer_list<std::pair<int, std::string>> attributes)
{
    // Padded to netlink's 4-byte alignment, so that the first attribute starts where the RTA
    // macros look for it.
    std::string payload(NLMSG_ALIGN(sizeof(ifaddrmsg)), '\0');
    ifaddrmsg header{};
    header.ifa_family = static_cast<unsigned char>(family);
    header.ifa_index = 3;
    std::memcpy(payload.data(), &header, sizeof header);
    for (const auto &[kind, value] : attributes) {
        rtattr attribute{};
        attribute.rta_type = static_cast<unsigned short>(kind);
        // rta_len counts the 4-byte attribute header and the value without padding, while the
        // buffer below takes the padded size. An IPv4 value gives 8 for both.
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(value.size()));
        std::string bytes(RTA_SPACE(value.size()), '\0');
        std::memcpy(bytes.data(), &attribute, sizeof attribute);
        std::memcpy(bytes.data() + RTA_LENGTH(0), value.data(), value.size());
        payload += bytes;
    }
    nlmsghdr top{};
    top.nlmsg_type = static_cast<unsigned short>(type);
    // The length covers header and payload: one IPv4 attribute gives 16 + 8 + 8 = 32. It is a
    // multiple of 4, so messages joined with + stay aligned.
    top.nlmsg_len = static_cast<unsigned>(NLMSG_HDRLEN + payload.size());
    std::string out(NLMSG_HDRLEN, '\0');
    std::memcpy(out.data(), &top, sizeof top);
    return out + payload;
}

std::string ipv4(const char *text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    // The bytes stay in network order, as attributes carry them. The explicit length keeps the
    // zero bytes inside an address such as 10.0.0.10.
    return std::string(reinterpret_cast<const char *>(&address), 4);
}

std::string ipv6(const char *text)
{
    in6_addr address{};
    inet_pton(AF_INET6, text, &address);
    return std::string(reinterpret_cast<const char *>(&address), 16);
}

TEST(NetlinkAddressesTest, AddressesComeAndGoAsTheKernelWritesThem)
{
    const std::string done = [] {
        nlmsghdr top{};
        top.nlmsg_type = NLMSG_DONE;
        top.nlmsg_len = NLMSG_LENGTH(4);
        std::string out(NLMSG_SPACE(4), '\0');
        std::memcpy(out.data(), &top, sizeof top);
        return out;
    }();
    struct Case
    {
        const char *what;
        std::string bytes;
        std::vector<std::pair<bool, std::string>> changes; // added, address
        bool done;
    };
    // On a point-to-point link IFA_ADDRESS is the far end, so IFA_LOCAL must win when both are
    // given. The wrong size is 16 bytes under AF_INET. The message cut short keeps 20 of its 32
    // bytes, so its header promises more than the buffer holds.
    const Case cases[] = {
        {"an IPv4 address added",
         message(RTM_NEWADDR, AF_INET, {{IFA_ADDRESS, ipv4("10.0.0.10")}}),
         {{true, "10.0.0.10"}},
         false},
        {"this end of a point-to-point link",
         message(RTM_NEWADDR, AF_INET,
                 {{IFA_ADDRESS, ipv4("10.9.9.9")}, {IFA_LOCAL, ipv4("10.0.0.10")}}),
         {{true, "10.0.0.10"}},
         false},
        {"an IPv6 address removed",
         message(RTM_DELADDR, AF_INET6, {{IFA_ADDRESS, ipv6("2001:db8::10")}}),
         {{false, "2001:db8::10"}},
         false},
        {"two messages and the dump's end",
         message(RTM_NEWADDR, AF_INET, {{IFA_LOCAL, ipv4("10.0.0.2")}}) +
             message(RTM_NEWADDR, AF_INET, {{IFA_LOCAL, ipv4("127.0.0.1")}}) + done,
         {{true, "10.0.0.2"}, {true, "127.0.0.1"}},
         true},
        {"an address of the wrong size",
         message(RTM_NEWADDR, AF_INET, {{IFA_ADDRESS, ipv6("2001:db8::10")}}),
         {},
         false},
        {"a link's message",
         message(RTM_NEWLINK, AF_INET, {{IFA_ADDRESS, ipv4("10.0.0.1")}}),
         {},
         false},
        {"a message cut short",
         message(RTM_NEWADDR, AF_INET, {{IFA_ADDRESS, ipv4("10.0.0.10")}}).substr(0, 20),
         {},
         false},
    };
    for (const Case &c : cases) {
        const NetlinkAddresses::Read read = NetlinkAddresses::parse(c.bytes.data(), c.bytes.size());
        // Fatal, because the loop below indexes read.changes by the expected count.
        ASSERT_EQ(read.changes.size(), c.changes.size()) << c.what;
        for (std::size_t i = 0; i < c.changes.size(); ++i) {
            EXPECT_EQ(read.changes[i].added, c.changes[i].first) << c.what;
            EXPECT_EQ(read.changes[i].address.addressText(), c.changes[i].second) << c.what;
            EXPECT_EQ(read.changes[i].interfaceIndex, 3) << c.what;
        }
        EXPECT_EQ(read.dumpDone, c.done) << c.what;
    }
}

TEST(NetlinkAddressesTest, TheKernelsDumpHoldsTheLoopbackAddress)
{
    UniqueFd socket;
    ASSERT_EQ(NetlinkAddresses::open(socket), 0);
    ASSERT_EQ(NetlinkAddresses::dump(socket.get(), 1), 0);
    bool done = false;
    bool loopback = false;
    char buffer[32768];
    // Bounded, so that a dump whose end never comes fails the test instead of hanging it.
    for (int tries = 0; tries < 1000 && !done; ++tries) {
        const long got = NetlinkAddresses::receive(socket.get(), buffer, sizeof buffer);
        ASSERT_GE(got, 0);
        const NetlinkAddresses::Read read =
            NetlinkAddresses::parse(buffer, static_cast<std::size_t>(got));
        for (const auto &change : read.changes) {
            // Kept across reads, since a dump may arrive in several pieces.
            loopback = loopback || change.address.addressText() == "127.0.0.1";
        }
        done = read.dumpDone;
        if (got == 0) {
            usleep(1000);
        }
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(loopback);
}

} // namespace
