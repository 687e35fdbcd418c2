#include "fuzz/FuzzTargets.h"
#include "net/AddressAllowList.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

const char *const kSeparators = ", \t\r\n";

// The text's entries: the runs between separators.
std::vector<std::string> entriesOf(const std::string &text)
{
    std::vector<std::string> entries;
    std::size_t at = text.find_first_not_of(kSeparators);
    while (at != std::string::npos) {
        const std::size_t end = text.find_first_of(kSeparators, at);
        entries.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        at = text.find_first_not_of(kSeparators, end);
    }
    return entries;
}

// A number of digits only, from 1 to most of them, without leading zeros where noLeadingZero.
std::optional<unsigned> number(const std::string &digits, std::size_t most, bool noLeadingZero)
{
    if (digits.empty() || digits.size() > most ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (noLeadingZero && digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::stoul(digits));
}

// An entry as its rules read it: four numbers from 0 to 255 with dots between them, written
// without leading zeros, then /0 to /32 (one or two digits) for a prefix; or an IPv6 address (a
// text with a colon, as inet_pton reads it), then /0 to /128 (one to three digits). The address
// as IPv6 (an IPv4 one as ::ffff:a.b.c.d, its prefix 96 bits longer) and the prefix's length, or
// nothing.
struct ModelEntry
{
    std::array<std::uint8_t, 16> address{};
    unsigned bits = 128;
};

std::array<std::uint8_t, 16> mapped(std::uint32_t host)
{
    std::array<std::uint8_t, 16> address{};
    address[10] = 0xFF;
    address[11] = 0xFF;
    for (int k = 0; k < 4; ++k) {
        address[static_cast<std::size_t>(12 + k)] = static_cast<std::uint8_t>(host >> (24 - 8 * k));
    }
    return address;
}

std::optional<ModelEntry> modelIpv6Entry(const std::string &address, std::optional<unsigned> bits)
{
    in6_addr parsed{};
    if (address.find('\0') != std::string::npos ||
        ::inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
        return std::nullopt;
    }
    ModelEntry model;
    std::memcpy(model.address.data(), parsed.s6_addr, 16);
    model.bits = bits.value_or(128);
    return model;
}

std::optional<ModelEntry> modelEntry(const std::string &entry)
{
    const std::size_t slash = entry.find('/');
    const std::string address = entry.substr(0, slash);
    const bool ipv6 = address.find(':') != std::string::npos;
    std::optional<unsigned> bits;
    if (slash != std::string::npos) {
        bits = number(entry.substr(slash + 1), ipv6 ? 3 : 2, false);
        if (!bits || *bits > (ipv6 ? 128u : 32u)) {
            return std::nullopt;
        }
    }
    if (ipv6) {
        return modelIpv6Entry(address, bits);
    }
    std::uint32_t host = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? address.find('.', start) : address.size();
        if (dot == std::string::npos) {
            return std::nullopt;
        }
        const auto byte = number(address.substr(start, dot - start), 3, true);
        if (!byte || *byte > 255) {
            return std::nullopt;
        }
        host = host << 8 | *byte;
        start = dot + 1;
    }
    return ModelEntry{mapped(host), bits.value_or(32) + 96};
}

// Bit k of address, from the top of its first byte.
bool bitOf(const std::array<std::uint8_t, 16> &address, unsigned k)
{
    return (address[k / 8] >> (7 - k % 8)) & 1;
}

bool modelAllows(const ModelEntry &entry, const std::array<std::uint8_t, 16> &peer)
{
    for (unsigned k = 0; k < entry.bits; ++k) {
        if (bitOf(entry.address, k) != bitOf(peer, k)) {
            return false;
        }
    }
    return true;
}

in6_addr asIn6(const std::array<std::uint8_t, 16> &address)
{
    in6_addr result{};
    std::memcpy(result.s6_addr, address.data(), 16);
    return result;
}

} // namespace

int fuzzAddressAllowList(const std::uint8_t *data, std::size_t size)
{
    // The first four bytes are an address that asks to connect, the rest the list's text.
    in_addr probe{};
    const std::size_t probeBytes = std::min<std::size_t>(size, sizeof probe.s_addr);
    std::memcpy(&probe.s_addr, data, probeBytes);
    const std::string text(reinterpret_cast<const char *>(data) + probeBytes, size - probeBytes);
    const std::uint32_t host = ntohl(probe.s_addr);

    const std::vector<std::string> entries = entriesOf(text);
    std::vector<ModelEntry> model;
    std::optional<std::string> firstBad;
    for (const std::string &entry : entries) {
        const auto read = modelEntry(entry);
        if (!read) {
            firstBad = entry;
            break;
        }
        model.push_back(*read);
    }

    AddressAllowList list = AddressAllowList::nobody();
    std::string badEntry;
    const bool parsed = list.parse(text, badEntry);
    fuzzCheck(parsed == !firstBad, "the list is read where its rules refuse it, or the reverse");
    if (!parsed) {
        fuzzCheck(badEntry == *firstBad, "the entry named is not the first one that is wrong");
        fuzzCheck(list == AddressAllowList::nobody(), "a list that was refused changed the list");
        return 0;
    }
    fuzzCheck(list.allowsAnyone() == entries.empty(), "only an empty list lets anyone connect");
    const std::array<std::uint8_t, 16> peer = mapped(host);
    const bool allowed =
        model.empty() || std::any_of(model.begin(), model.end(), [&peer](const ModelEntry &entry) {
            return modelAllows(entry, peer);
        });
    fuzzCheck(list.allows(probe) == allowed, "the list lets in whom its entries do not, or the "
                                             "reverse");
    fuzzCheck(list.allows(asIn6(peer)) == allowed,
              "an IPv4 peer seen as ::ffff:a.b.c.d is judged otherwise than as a.b.c.d");
    for (const ModelEntry &entry : model) {
        fuzzCheck(list.allows(asIn6(entry.address)), "an entry's own address is refused");
    }

    // Separators are alike: the entries one on each line are the same list.
    std::string lines;
    for (const std::string &entry : entries) {
        lines += entry + '\n';
    }
    AddressAllowList again;
    fuzzCheck(again.parse(lines, badEntry) && again == list,
              "the entries on lines of their own read as another list");
    return 0;
}
