/*
 * Opens a route netlink socket, asks it for the present addresses and turns what arrives into a
 * list of changes. The answers to dump() and later notifications come through the same socket and
 * the same parse(), so a caller handles both alike. Opening before dumping matters: the socket has
 * joined its groups by then, so an address that changes during the dump is still reported. The
 * socket does not block, so receive() can be repeated until it returns 0.
 */
#include "net/NetlinkAddresses.h"

#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NetlinkAddresses {

int open(UniqueFd &socket)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return errno;
    }
    UniqueFd owned(fd);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(owned.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        return errno;
    }
    // The caller's socket is replaced only once the bind has succeeded; on an error it stays as it
    // was.
    socket = std::move(owned);
    return 0;
}

int dump(int socket, unsigned sequence)
{
    struct
    {
        nlmsghdr header;
        ifaddrmsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.message.ifa_family = AF_UNSPEC;
    // A port id of 0, left by the zeroed structure, addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t sent = ::sendto(socket, &request, sizeof request, 0,
                                      reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel);
        if (sent >= 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

long receive(int socket, char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::recv(socket, buffer, size, 0);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno == EINTR) {
            continue;
        }
        // An empty queue is a normal end of reading and becomes 0; other errors turn negative so
        // that they cannot be taken for a byte count.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
    }
}

Read parse(const char *buffer, std::size_t size)
{
    Read read;
    std::size_t at = 0;
    while (size - at >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        // Copied out because a char buffer need not be aligned for the structure; the headers and
        // addresses below are copied for the same reason.
        std::memcpy(&header, buffer + at, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) {
            break; // malformed: nothing after it can be trusted
        }
        const char *payload = buffer + at + NLMSG_HDRLEN;
        const std::size_t payloadSize = header.nlmsg_len - NLMSG_HDRLEN;
        if (header.nlmsg_type == NLMSG_DONE) {
            read.dumpDone = true;
        } else if (header.nlmsg_type == NLMSG_ERROR) {
            read.failed = true;
        } else if ((header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR) &&
                   payloadSize >= sizeof(ifaddrmsg)) {
            ifaddrmsg message;
            std::memcpy(&message, payload, sizeof message);
            // A family other than these two gets 0, which skips the attribute loop and so yields
            // no change.
            const std::size_t addressBytes = message.ifa_family == AF_INET    ? 4
                                             : message.ifa_family == AF_INET6 ? 16
                                                                              : 0;
            // IFA_LOCAL is this end's address where IFA_ADDRESS is a point-to-point peer's.
            const char *local = nullptr;
            const char *address = nullptr;
            std::size_t attribute = NLMSG_ALIGN(sizeof(ifaddrmsg));
            // Written as a sum because the aligned step below may carry attribute past
            // payloadSize, where a difference would wrap. For IPv4 the first attribute is at 8;
            // with its 4-byte header and 4 address bytes, the next is at 16.
            while (addressBytes > 0 && payloadSize >= attribute + sizeof(rtattr)) {
                rtattr header2;
                std::memcpy(&header2, payload + attribute, sizeof header2);
                if (header2.rta_len < sizeof header2 || header2.rta_len > payloadSize - attribute) {
                    break;
                }
                // Only an attribute of exactly the family's address size is taken, so the
                // fixed-size copies below stay within it.
                if (header2.rta_len - RTA_LENGTH(0) == addressBytes) {
                    if (header2.rta_type == IFA_LOCAL) {
                        local = payload + attribute + RTA_LENGTH(0);
                    } else if (header2.rta_type == IFA_ADDRESS) {
                        address = payload + attribute + RTA_LENGTH(0);
                    }
                }
                attribute += RTA_ALIGN(header2.rta_len);
            }
            // Chosen after the loop, so the order of the two attributes does not matter. A message
            // with neither adds nothing.
            if (const char *chosen = local ? local : address) {
                Change change;
                change.added = header.nlmsg_type == RTM_NEWADDR;
                change.interfaceIndex = static_cast<int>(message.ifa_index);
                if (message.ifa_family == AF_INET) {
                    in_addr ipv4;
                    std::memcpy(&ipv4, chosen, 4);
                    change.address = SocketAddress(ipv4, 0);
                } else {
                    in6_addr ipv6;
                    std::memcpy(&ipv6, chosen, 16);
                    change.address = SocketAddress(ipv6, 0);
                }
                read.changes.push_back(change);
            }
        }
        at += NLMSG_ALIGN(header.nlmsg_len);
        // The last message may lack its padding: 21 bytes in a buffer of 21 move at to 24, and
        // size - at in the loop's condition would wrap to a huge number.
        if (at > size) {
            break;
        }
    }
    return read;
}

} // namespace NetlinkAddresses
