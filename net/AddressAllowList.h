#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <netinet/in.h>

// The addresses that may connect as the source: single addresses (10.1.2.3, 2001:db8::7) and
// prefixes (10.1.2.0/24, 2001:db8::/32), IPv4 and IPv6 alike, written one after another with
// commas or white space between them. An IPv4 peer seen by an IPv6 socket (::ffff:10.1.2.3) is
// the IPv4 address it stands for, and is allowed as that. An empty list lets anyone connect.
// Plain data; any thread.
class AddressAllowList
{
public:
    // A list that lets nobody connect: what stands in for one that could not be read, so that
    // a mistake never opens the relay to everyone.
    static AddressAllowList nobody();

    // Reads text. False, with badEntry set to the first entry that is neither an address nor
    // a prefix, and the list left as it was.
    bool parse(const std::string &text, std::string &badEntry);
    bool allowsAnyone() const { return m_entries.empty() && !m_refusesEveryone; }
    bool allows(in_addr address) const;
    bool allows(const in6_addr &address) const;

    bool operator==(const AddressAllowList &) const = default;

private:
    // Every address is kept as IPv6, an IPv4 one as ::ffff:a.b.c.d with its prefix 96 longer,
    // so that one comparison serves both families and mapped peers.
    struct Entry
    {
        std::array<std::uint8_t, 16> network; // host bits cleared
        int bits;                             // the prefix's length, 0 to 128
        bool operator==(const Entry &) const = default;
    };

    // One entry: an address, with /0 to /32 (IPv4) or /0 to /128 (IPv6) after it for a prefix.
    static bool parseEntry(const std::string &entry, Entry &parsed);

    std::vector<Entry> m_entries;
    bool m_refusesEveryone = false; // set by nobody(); a parsed list clears it
};
