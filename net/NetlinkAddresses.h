#pragma once

#include "net/SocketAddress.h"
#include "net/UniqueFd.h"

#include <cstddef>
#include <vector>

// The machine's addresses as the kernel tells them over netlink (NETLINK_ROUTE): a socket that
// hears every address added and removed, IPv4 and IPv6, a request for all the addresses there
// are now, and the reader of what comes, a pure function of the bytes. Any thread; the socket's
// owner reads it.
namespace NetlinkAddresses {

// One address of an interface that came or went.
struct Change
{
    bool added = false;
    int interfaceIndex = 0;
    SocketAddress address; // port 0
};

// What one receive brought.
struct Read
{
    std::vector<Change> changes;
    bool dumpDone = false; // the answer to dump() has ended
    bool failed = false;   // the kernel answered with an error
};

// A non-blocking netlink socket that joins the groups of IPv4 and IPv6 address changes; 0 or an
// errno.
int open(UniqueFd &socket);
// Asks for every address there is now: each comes as added, then the end of the dump. 0 or an
// errno.
int dump(int socket, unsigned sequence);
// One receive into buffer; the count, 0 when nothing waits, or -errno (ENOBUFS: changes were
// lost, and a dump is needed).
long receive(int socket, char *buffer, std::size_t size);
// Reads the netlink messages in the first size bytes of buffer: new and deleted addresses,
// the end of a dump, an error; any other message and any malformed one are passed over.
Read parse(const char *buffer, std::size_t size);

} // namespace NetlinkAddresses
