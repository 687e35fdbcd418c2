/*
 * Decides whether a peer address may connect, by comparing it with a list of network prefixes.
 * parse() splits the text, and parseEntry() turns each entry into 16 network bytes and a bit count
 * on the IPv6 scale. allows() brings an IPv4 peer to the same form and accepts the first entry
 * whose leading bits match.
 */
#include "net/AddressAllowList.h"

#include "net/SocketAddress.h"

#include <algorithm>
#include <cstring>

namespace {

// The first bits of network and address are alike.
bool samePrefix(const std::array<std::uint8_t, 16> &network, const in6_addr &address, int bits)
{
    const auto whole = static_cast<std::size_t>(bits / 8);
    if (std::memcmp(network.data(), address.s6_addr, whole) != 0) {
        return false;
    }
    const int rest = bits % 8;
    // Also keeps the index below in range: at 128 bits, whole is 16, one past the last byte.
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (network[whole] & mask) == (address.s6_addr[whole] & mask);
}

} // namespace

bool AddressAllowList::parseEntry(const std::string &entry, Entry &parsed)
{
    const std::size_t slash = entry.find('/');
    SocketAddress address;
    if (!SocketAddress::parse(entry.substr(0, slash), address)) {
        return false;
    }
    const int familyBits = address.family() == AF_INET ? 32 : 128;
    int bits = familyBits;
    if (slash != std::string::npos) {
        const std::string length = entry.substr(slash + 1);
        // The checks on length and digits come before std::stoi, which throws on text without a
        // number or on one too large for int.
        if (length.empty() || length.size() > (familyBits == 32 ? 2u : 3u) ||
            length.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        bits = std::stoi(length);
        if (bits > familyBits) {
            return false;
        }
    }
    parsed.bits = bits + (128 - familyBits);
    const in6_addr network = address.ipv6();
    for (std::size_t at = 0; at < parsed.network.size(); ++at) {
        const int kept = std::min(std::max(parsed.bits - static_cast<int>(at) * 8, 0), 8);
        const auto mask = static_cast<std::uint8_t>(kept == 0 ? 0 : 0xFF << (8 - kept));
        parsed.network[at] = network.s6_addr[at] & mask;
    }
    return true;
}

AddressAllowList AddressAllowList::nobody()
{
    AddressAllowList list;
    list.m_refusesEveryone = true;
    return list;
}

bool AddressAllowList::parse(const std::string &text, std::string &badEntry)
{
    std::vector<Entry> entries;
    const char *const separators = ", \t\r\n";
    std::size_t at = text.find_first_not_of(separators);
    while (at != std::string::npos) {
        const std::size_t end = text.find_first_of(separators, at);
        const std::string entry = text.substr(at, end == std::string::npos ? end : end - at);
        Entry parsed{};
        if (!parseEntry(entry, parsed)) {
            badEntry = entry;
            return false;
        }
        entries.push_back(parsed);
        // After the last entry end is npos, and a search from there finds nothing, which ends the
        // loop.
        at = text.find_first_not_of(separators, end);
    }
    // Replaced only when every entry was read, so a bad one leaves the old list in force.
    m_entries = std::move(entries);
    m_refusesEveryone = false;
    return true;
}

bool AddressAllowList::allows(in_addr address) const
{
    return allows(SocketAddress(address, 0).ipv6());
}

bool AddressAllowList::allows(const in6_addr &address) const
{
    // Must come before the test for an empty list, because nobody() has no entries either and
    // would otherwise admit everyone.
    if (m_refusesEveryone) {
        return false;
    }
    if (m_entries.empty()) {
        return true;
    }
    for (const Entry &entry : m_entries) {
        if (samePrefix(entry.network, address, entry.bits)) {
            return true;
        }
    }
    return false;
}
