#include "net/AddressAllowList.h"

#include <arpa/inet.h>

namespace {

// One entry: a dotted quad, with /0 to /32 after it for a prefix.
bool parseEntry(const std::string &entry, std::uint32_t &network, std::uint32_t &mask)
{
    const std::size_t slash = entry.find('/');
    const std::string quad = entry.substr(0, slash);
    in_addr address{};
    // inet_pton reads up to a null character: an entry with one is no address, whatever
    // stands before it.
    if (quad.find('\0') != std::string::npos || ::inet_pton(AF_INET, quad.c_str(), &address) != 1) {
        return false;
    }
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string length = entry.substr(slash + 1);
        if (length.empty() || length.size() > 2 ||
            length.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        bits = std::stoi(length);
        if (bits > 32) {
            return false;
        }
    }
    mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    network = ntohl(address.s_addr) & mask;
    return true;
}

} // namespace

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
        if (!parseEntry(entry, parsed.network, parsed.mask)) {
            badEntry = entry;
            return false;
        }
        entries.push_back(parsed);
        at = text.find_first_not_of(separators, end);
    }
    m_entries = std::move(entries);
    m_refusesEveryone = false;
    return true;
}

bool AddressAllowList::allows(in_addr address) const
{
    if (m_refusesEveryone) {
        return false;
    }
    if (m_entries.empty()) {
        return true;
    }
    const std::uint32_t host = ntohl(address.s_addr);
    for (const Entry &entry : m_entries) {
        if ((host & entry.mask) == entry.network) {
            return true;
        }
    }
    return false;
}
