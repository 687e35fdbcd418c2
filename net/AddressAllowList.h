#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <netinet/in.h>

// The IPv4 addresses that may connect as the source: single addresses (10.1.2.3) and
// prefixes (10.1.2.0/24), written one after another with commas or white space between them.
// An empty list lets anyone connect. Plain data; any thread.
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

    bool operator==(const AddressAllowList &) const = default;

private:
    struct Entry
    {
        std::uint32_t network; // host order, host bits cleared
        std::uint32_t mask;    // host order
        bool operator==(const Entry &) const = default;
    };

    std::vector<Entry> m_entries;
    bool m_refusesEveryone = false; // set by nobody(); a parsed list clears it
};
