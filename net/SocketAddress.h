#pragma once

#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

// An IPv4 or IPv6 address with a port: what a socket connects to, listens on, or finds at a
// connection's far end. An IPv6 socket sees an IPv4 peer as ::ffff:a.b.c.d; unmapped() gives the
// IPv4 address it is, so that it is compared, allowed and written as one. Plain data; any
// thread.
class SocketAddress
{
public:
    SocketAddress() = default;
    // The IPv4 address with port (host order, low 16 bits).
    SocketAddress(in_addr address, int port);
    SocketAddress(const in6_addr &address, int port);

    // Reads an address written as IPv4 (dotted quad, as inet_pton reads it) or IPv6 (without a
    // zone), port 0. False, with the address left as it was, for anything else.
    static bool parse(const std::string &text, SocketAddress &address);
    // What a socket call filled in; false for a family other than IPv4 and IPv6.
    static bool fromSystem(const sockaddr_storage &address, SocketAddress &result);

    // AF_INET, AF_INET6, or AF_UNSPEC for an empty address.
    int family() const { return m_storage.ss_family; }
    bool isEmpty() const { return family() == AF_UNSPEC; }
    int port() const;
    void setPort(int port);
    // For the system calls.
    const sockaddr *data() const { return reinterpret_cast<const sockaddr *>(&m_storage); }
    socklen_t size() const;
    // The IPv4 part; only for family() AF_INET.
    in_addr ipv4() const;
    // The address as IPv6: an IPv4 address as ::ffff:a.b.c.d.
    in6_addr ipv6() const;

    // An IPv4-mapped IPv6 address as the IPv4 address it stands for; any other as it is.
    SocketAddress unmapped() const;
    // The address of no host: 0.0.0.0 or ::.
    bool isUnspecified() const;
    // An IPv6 multicast address (ff00::/8), which names many hosts at once.
    bool isMulticast() const;

    // "a.b.c.d" or "2001:db8::1", as inet_ntop writes them; a mapped address as IPv4.
    std::string addressText() const;
    // "a.b.c.d:port", or "[2001:db8::1]:port" for IPv6; a mapped address as IPv4.
    std::string text() const;

    // The same address and port; a mapped address equals the IPv4 address it stands for.
    bool operator==(const SocketAddress &other) const;
    // The same address, whatever the ports.
    bool sameHost(const SocketAddress &other) const;

private:
    sockaddr_storage m_storage{}; // sockaddr_in or sockaddr_in6 as family() says
};

// host:port as an operator writes it, with brackets around an IPv6 address: "[::1]:5000".
std::string hostAndPort(const std::string &host, int port);
