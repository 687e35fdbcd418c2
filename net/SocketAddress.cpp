/*
 * Keeps an address and its port in one sockaddr_storage, whose family field decides which layout a
 * method reads. Ports are turned into network order on the way in and back into host order on the
 * way out. Comparing and writing go through unmapped() first, so that an IPv4 peer seen by an IPv6
 * socket counts as IPv4. An empty address has port 0 and size 0, and setPort() leaves it as it is.
 */
#include "net/SocketAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

const sockaddr_in &asIpv4(const sockaddr_storage &storage)
{
    return reinterpret_cast<const sockaddr_in &>(storage);
}

const sockaddr_in6 &asIpv6(const sockaddr_storage &storage)
{
    return reinterpret_cast<const sockaddr_in6 &>(storage);
}

std::uint16_t networkPort(int port)
{
    // The mask keeps the low 16 bits, so 65537 becomes 1: a caller that must refuse such a port
    // has to check it beforehand.
    return htons(static_cast<std::uint16_t>(port & 0xFFFF));
}

} // namespace

SocketAddress::SocketAddress(in_addr address, int port)
{
    auto &ipv4 = reinterpret_cast<sockaddr_in &>(m_storage);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = networkPort(port);
    ipv4.sin_addr = address;
}

SocketAddress::SocketAddress(const in6_addr &address, int port)
{
    auto &ipv6 = reinterpret_cast<sockaddr_in6 &>(m_storage);
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = networkPort(port);
    ipv6.sin6_addr = address;
}

bool SocketAddress::parse(const std::string &text, SocketAddress &address)
{
    // inet_pton reads up to a null character: a text with one is no address, whatever stands
    // before it.
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    in_addr ipv4{};
    if (::inet_pton(AF_INET, text.c_str(), &ipv4) == 1) {
        address = SocketAddress(ipv4, 0);
        return true;
    }
    in6_addr ipv6{};
    if (::inet_pton(AF_INET6, text.c_str(), &ipv6) == 1) {
        address = SocketAddress(ipv6, 0);
        return true;
    }
    return false;
}

bool SocketAddress::fromSystem(const sockaddr_storage &address, SocketAddress &result)
{
    if (address.ss_family == AF_INET) {
        result = SocketAddress(asIpv4(address).sin_addr, ntohs(asIpv4(address).sin_port));
        return true;
    }
    if (address.ss_family == AF_INET6) {
        // The constructor leaves the scope id at 0, so it is copied in a step of its own.
        result = SocketAddress(asIpv6(address).sin6_addr, ntohs(asIpv6(address).sin6_port));
        // A link-local peer is reached through its interface.
        reinterpret_cast<sockaddr_in6 &>(result.m_storage).sin6_scope_id =
            asIpv6(address).sin6_scope_id;
        return true;
    }
    return false;
}

int SocketAddress::port() const
{
    switch (family()) {
    case AF_INET:
        return ntohs(asIpv4(m_storage).sin_port);
    case AF_INET6:
        return ntohs(asIpv6(m_storage).sin6_port);
    }
    return 0;
}

void SocketAddress::setPort(int port)
{
    if (family() == AF_INET) {
        reinterpret_cast<sockaddr_in &>(m_storage).sin_port = networkPort(port);
    } else if (family() == AF_INET6) {
        reinterpret_cast<sockaddr_in6 &>(m_storage).sin6_port = networkPort(port);
    }
}

// The size of the structure in use, which bind and connect are given, not that of the larger
// storage around it.
socklen_t SocketAddress::size() const
{
    switch (family()) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    }
    return 0;
}

in_addr SocketAddress::ipv4() const
{
    return asIpv4(m_storage).sin_addr;
}

in6_addr SocketAddress::ipv6() const
{
    if (family() == AF_INET6) {
        return asIpv6(m_storage).sin6_addr;
    }
    in6_addr mapped{};
    // Bytes 0 to 9 stay zero, and the last four are copied as they stand, since both forms are in
    // network order.
    mapped.s6_addr[10] = 0xFF;
    mapped.s6_addr[11] = 0xFF;
    std::memcpy(&mapped.s6_addr[12], &asIpv4(m_storage).sin_addr, 4);
    return mapped;
}

SocketAddress SocketAddress::unmapped() const
{
    // The family is tested first, because the macro reads the storage as IPv6 whatever it holds.
    if (family() != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&asIpv6(m_storage).sin6_addr)) {
        return *this;
    }
    in_addr ipv4{};
    std::memcpy(&ipv4, &asIpv6(m_storage).sin6_addr.s6_addr[12], 4);
    return SocketAddress(ipv4, port());
}

bool SocketAddress::isUnspecified() const
{
    const SocketAddress plain = unmapped();
    if (plain.family() == AF_INET) {
        return plain.ipv4().s_addr == htonl(INADDR_ANY);
    }
    // Reading m_storage rather than plain is enough here: an address that is still IPv6 was not
    // changed by unmapped().
    return plain.family() == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&asIpv6(m_storage).sin6_addr);
}

bool SocketAddress::isMulticast() const
{
    return family() == AF_INET6 && IN6_IS_ADDR_MULTICAST(&asIpv6(m_storage).sin6_addr);
}

std::string SocketAddress::addressText() const
{
    const SocketAddress plain = unmapped();
    // Large enough for either family, and zeroed, so that an empty address gives an empty text.
    char text[INET6_ADDRSTRLEN] = {};
    if (plain.family() == AF_INET) {
        const in_addr address = plain.ipv4();
        ::inet_ntop(AF_INET, &address, text, sizeof text);
    } else if (plain.family() == AF_INET6) {
        ::inet_ntop(AF_INET6, &asIpv6(m_storage).sin6_addr, text, sizeof text);
    }
    return text;
}

std::string SocketAddress::text() const
{
    return hostAndPort(addressText(), port());
}

bool SocketAddress::sameHost(const SocketAddress &other) const
{
    const SocketAddress a = unmapped();
    const SocketAddress b = other.unmapped();
    // Compared after unmapping: a mapped address and its plain IPv4 form then have the same
    // family.
    if (a.family() != b.family()) {
        return false;
    }
    if (a.family() == AF_INET) {
        return a.ipv4().s_addr == b.ipv4().s_addr;
    }
    return a.family() == AF_INET6 &&
           IN6_ARE_ADDR_EQUAL(&asIpv6(a.m_storage).sin6_addr, &asIpv6(b.m_storage).sin6_addr);
}

bool SocketAddress::operator==(const SocketAddress &other) const
{
    return sameHost(other) && port() == other.port();
}

std::string hostAndPort(const std::string &host, int port)
{
    // A colon is taken as the mark of an IPv6 address, since neither a host name nor a dotted quad
    // has one; the brackets keep the port's colon apart.
    const std::string where = host.find(':') != std::string::npos ? '[' + host + ']' : host;
    return where + ':' + std::to_string(port);
}
