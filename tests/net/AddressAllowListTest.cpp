/*
 * Checks which peers an address list lets through, and how parsing refuses a malformed list.
 * Tables of list texts are parsed one by one, and each peer is then asked for in its IPv6 form
 * and, where it has one, its plain IPv4 form, so both overloads of allows() must agree. The
 * refusal cases start from a list already in force, to show that a failed parse names the
 * offending entry and leaves the earlier rules working.
 */
#include "net/AddressAllowList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace {

in_addr address(const char *text)
{
    in_addr parsed{};
    inet_pton(AF_INET, text, &parsed);
    return parsed;
}

// A peer as an IPv6 socket sees it: an IPv4 address as ::ffff:a.b.c.d.
in6_addr peer(const char *text)
{
    in6_addr parsed{};
    if (inet_pton(AF_INET6, text, &parsed) != 1) {
        inet_pton(AF_INET6, (std::string("::ffff:") + text).c_str(), &parsed);
    }
    return parsed;
}

bool isIpv4(const char *text)
{
    return std::string(text).find(':') == std::string::npos;
}

struct AllowCase
{
    const char *list;
    std::vector<const char *> allowed;
    std::vector<const char *> refused;
};

TEST(AddressAllowList, AllowsWhatItListsAndNothingElse)
{
    const AllowCase cases[] = {
        {"", {"10.1.2.3", "192.168.0.1", "255.255.255.255"}, {}},
        {" ,\t", {"10.1.2.3"}, {}},
        {"10.1.2.3", {"10.1.2.3"}, {"10.1.2.4", "10.1.2.2"}},
        {"10.1.2.0/24", {"10.1.2.0", "10.1.2.255"}, {"10.1.3.0", "10.1.1.255"}},
        {"10.1.2.77/24", {"10.1.2.1"}, {"10.1.3.1"}},
        {"192.168.1.7, 10.0.0.0/8 172.16.0.0/12",
         {"192.168.1.7", "10.255.0.1", "172.31.9.9"},
         {"192.168.1.8", "172.32.0.1", "11.0.0.1"}},
        {"0.0.0.0/0", {"1.2.3.4", "250.0.0.1"}, {}},
        {"10.1.2.3/32", {"10.1.2.3"}, {"10.1.2.2"}},
        // IPv6 addresses and prefixes; an IPv4 peer of an IPv6 socket is its IPv4 address.
        {"::1", {"::1"}, {"::2", "127.0.0.1"}},
        {"2001:db8::/32",
         {"2001:db8::1", "2001:db8:ffff::9"},
         {"2001:db9::1", "2001:db7:ffff::1", "10.1.2.3"}},
        {"2001:db8:0:7::/63", {"2001:db8:0:6::1"}, {"2001:db8:0:8::1"}},
        {"10.0.0.0/8, fd00::/8", {"10.7.7.7", "fd12::1"}, {"fe80::1", "11.0.0.1"}},
        {"::ffff:10.1.2.0/120", {"10.1.2.9"}, {"10.1.3.9"}},
        {"::/0", {"2001:db8::1", "10.1.2.3"}, {}},
        {"0.0.0.0/0", {"10.1.2.3"}, {"2001:db8::1"}},
    };
    for (const AllowCase &c : cases) {
        SCOPED_TRACE(c.list);
        AddressAllowList list;
        std::string bad;
        ASSERT_TRUE(list.parse(c.list, bad)) << bad;
        for (const char *a : c.allowed) {
            EXPECT_TRUE(list.allows(peer(a))) << a;
            // IPv6 text has no in_addr form, so the short circuit skips the IPv4 overload for it.
            EXPECT_TRUE(!isIpv4(a) || list.allows(address(a))) << a;
        }
        for (const char *r : c.refused) {
            EXPECT_FALSE(list.allows(peer(r))) << r;
            EXPECT_FALSE(isIpv4(r) && list.allows(address(r))) << r;
        }
    }
}

TEST(AddressAllowList, NamesTheFirstEntryThatIsNeitherAnAddressNorAPrefix)
{
    // Each pair is the list text and the entry expected back in bad. A semicolon does not separate
    // entries, so the text around it comes back whole.
    const std::pair<const char *, const char *> cases[] = {
        {"10.1.2", "10.1.2"},
        {"10.1.2.3/33", "10.1.2.3/33"},
        {"10.1.2.3/", "10.1.2.3/"},
        {"10.1.2.3/-1", "10.1.2.3/-1"},
        {"host.example", "host.example"},
        {"10.0.0.1, 300.1.2.3", "300.1.2.3"},
        {"10.0.0.1;10.0.0.2", "10.0.0.1;10.0.0.2"},
        {"010.1.2.3", "010.1.2.3"},
        {"2001:db8::/129", "2001:db8::/129"},
        {"2001:db8::/", "2001:db8::/"},
        {"::1/0128", "::1/0128"},
        {"2001:db8:::1", "2001:db8:::1"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"[::1]", "[::1]"},
    };
    for (const auto &[text, entry] : cases) {
        SCOPED_TRACE(text);
        AddressAllowList list;
        std::string bad;
        ASSERT_TRUE(list.parse("10.9.9.9", bad));
        EXPECT_FALSE(list.parse(text, bad));
        EXPECT_EQ(bad, entry);
        EXPECT_TRUE(list.allows(address("10.9.9.9"))) << "the list stays as it was";
        // Tells the kept list from an emptied one, which would let this address in as well.
        EXPECT_FALSE(list.allows(address("10.9.9.8")));
    }
}

// A null character ends the text that the system's address parser reads: an entry with one
// is refused, not read as what stands before it.
TEST(AddressAllowList, RefusesAnEntryWithANullCharacter)
{
    // The explicit length, 8 + 1 + 4 = 13, carries the null and what follows into the string;
    // without it the constructor would stop at 10.1.2.3.
    const std::string entry("10.1.2.3\0junk", 13);
    AddressAllowList list;
    std::string bad;
    EXPECT_FALSE(list.parse("10.0.0.1 " + entry, bad));
    EXPECT_EQ(bad, entry);
}

} // namespace
