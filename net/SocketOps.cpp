/*
 * Turns Linux socket calls into functions that give a failure back as a value, so that callers
 * need not read errno before something else overwrites it. Plain yes-or-no calls pass through
 * resultOf(), address queries through socketEnd(), and receives into a single buffer through
 * receiveWith(). Nothing is remembered between calls: descriptors stay the caller's, and a newly
 * made one is handed over in a UniqueFd. For a listener the order matters: create, set address
 * reuse and the IPv6 option, bind, then listen.
 */
#include "net/SocketOps.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace SocketOps {

namespace {

// Takes the system call as its argument, so that errno is read right after it with nothing in
// between. After a success errno may hold an old number and is not looked at.
int resultOf(int callResult)
{
    return callResult == 0 ? 0 : errno;
}

// An address that a getsockname or getpeername call fills in.
template<typename Call> int socketEnd(Call call, int fd, SocketAddress &address)
{
    sockaddr_storage filled{};
    // Goes in as the room in filled and comes back as the address's length; sockaddr_storage has
    // room for either family.
    socklen_t length = sizeof filled;
    if (call(fd, reinterpret_cast<sockaddr *>(&filled), &length) != 0) {
        return errno;
    }
    // The call can succeed and still give another family, such as a Unix socket's; that becomes an
    // error of its own.
    return SocketAddress::fromSystem(filled, address) ? 0 : EAFNOSUPPORT;
}

} // namespace

int createTcpSocket(UniqueFd &socket, int family)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return errno;
    }
    // Closes what socket held before; a failure above leaves that descriptor in place.
    socket.reset(fd);
    return 0;
}

int allowAddressReuse(int fd)
{
    const int on = 1;
    return resultOf(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
}

int bindAnyAddress(int fd, int port)
{
    return bindAddress(fd, SocketAddress(in_addr{htonl(INADDR_ANY)}, port));
}

int bindAddress(int fd, const SocketAddress &address)
{
    return resultOf(::bind(fd, address.data(), address.size()));
}

int acceptBothFamilies(int fd)
{
    const int off = 0;
    // Has to come before bind: Linux refuses to change this option on a bound socket.
    return resultOf(::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off));
}

int listenForConnections(int fd)
{
    // The kernel cuts SOMAXCONN down to its own configured limit.
    return resultOf(::listen(fd, SOMAXCONN));
}

int makeNonBlocking(int fd)
{
    // F_SETFL replaces the status flags as a set, so the present ones are read first and kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return errno;
    }
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : errno;
}

int sendWithoutDelay(int fd)
{
    const int on = 1;
    return resultOf(::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
}

int localPort(int fd, int &port)
{
    SocketAddress address;
    if (const int error = localAddress(fd, address)) {
        return error;
    }
    port = address.port();
    return 0;
}

int peerName(int fd, std::string &name)
{
    SocketAddress address;
    if (const int error = peerAddress(fd, address)) {
        return error;
    }
    name = address.text();
    return 0;
}

int acceptConnection(int listenFd, UniqueFd &connection)
{
    int fd;
    do {
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
        // asked for here. Setting close-on-exec in the same call leaves no gap in which another
        // thread's fork and exec could carry the descriptor along.
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    connection.reset(fd);
    return 0;
}

int peerAddress(int fd, SocketAddress &address)
{
    return socketEnd(::getpeername, fd, address);
}

int localAddress(int fd, SocketAddress &address)
{
    return socketEnd(::getsockname, fd, address);
}

bool isBroadcastAddress(in_addr address)
{
    if (address.s_addr == htonl(INADDR_BROADCAST)) {
        return true;
    }
    ifaddrs *interfaces = nullptr;
    // Without the list of networks only the limited broadcast address is known for one.
    if (::getifaddrs(&interfaces) != 0) {
        return false;
    }
    bool broadcast = false;
    for (const ifaddrs *entry = interfaces; entry && !broadcast; entry = entry->ifa_next) {
        const sockaddr *other = entry->ifa_broadaddr;
        // The flag is tested first because ifa_broadaddr shares its storage with the far-end
        // address of a point-to-point link. Both sides are in network order, so they compare
        // without conversion; on a /24 network the match is the address ending in 255.
        broadcast = (entry->ifa_flags & IFF_BROADCAST) && other && other->sa_family == AF_INET &&
                    reinterpret_cast<const sockaddr_in *>(other)->sin_addr.s_addr == address.s_addr;
    }
    ::freeifaddrs(interfaces);
    return broadcast;
}

bool isHostAddress(const SocketAddress &address)
{
    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        return true;
    }
    bool found = false;
    for (const ifaddrs *entry = interfaces; entry && !found; entry = entry->ifa_next) {
        // An interface may have no address at all, and the list also holds link-layer entries.
        if (!entry->ifa_addr ||
            (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        sockaddr_storage copy{};
        // Copies only as much as the family's own structure holds: reading a whole
        // sockaddr_storage from the entry could run past its end.
        std::memcpy(&copy, entry->ifa_addr,
                    entry->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in)
                                                          : sizeof(sockaddr_in6));
        SocketAddress mine;
        found = SocketAddress::fromSystem(copy, mine) && mine.sameHost(address);
    }
    ::freeifaddrs(interfaces);
    return found;
}

int startConnect(int fd, SocketAddress address, int port)
{
    // Checked before the port is stored in 16 bits, where 65536 would become 0.
    if (port < 1 || port > 0xFFFF) {
        return EINVAL;
    }
    address.setPort(port);
    if (::connect(fd, address.data(), address.size()) == 0) {
        return 0;
    }
    // An interrupted connect goes on in the background, as one under way does.
    return errno == EINTR ? EINPROGRESS : errno;
}

int lookUpHost(const std::string &name, std::vector<SocketAddress> &addresses, std::string &reason)
{
    addresses.clear();
    // No AI_ADDRCONFIG: it drops the IPv6 addresses of a host whose only IPv6 address is its
    // loopback, and an address that cannot be reached fails its connect at once anyway.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list the same address once for each type it knows.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        // Saved before the text is built, which could change errno; it has a meaning only for
        // EAI_SYSTEM.
        const int error = errno;
        switch (result) {
        case EAI_SYSTEM:
            reason = std::strerror(error);
            // An errno of 0 would read as success, so EIO takes its place.
            return error != 0 ? error : EIO;
        case EAI_AGAIN:
            reason = ::gai_strerror(result);
            return EAGAIN;
        case EAI_MEMORY:
            reason = ::gai_strerror(result);
            return ENOMEM;
        // The remaining resolver failures share ENOENT; reason still tells them apart.
        default:
            reason = ::gai_strerror(result);
            return ENOENT;
        }
    }
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        sockaddr_storage copy{};
        if (entry->ai_addrlen > sizeof copy) {
            continue;
        }
        std::memcpy(&copy, entry->ai_addr, entry->ai_addrlen);
        SocketAddress address;
        // Keeps the resolver's order and drops repeats. A mapped address equals its IPv4 form, so
        // the two are listed once, in the form that came first.
        if (SocketAddress::fromSystem(copy, address) &&
            std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    ::freeaddrinfo(found);
    if (addresses.empty()) {
        reason = "the name has no IPv4 or IPv6 address";
        return ENOENT;
    }
    return 0;
}

int connectResult(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it: a second call gives 0 unless a new error has come up.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

int unacknowledgedBytes(int fd, int &bytes)
{
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? 0 : errno;
}

int shutdownSending(int fd)
{
    return resultOf(::shutdown(fd, SHUT_WR));
}

int peerEnded(int fd)
{
    // Only POLLRDHUP has to be asked for; poll reports POLLERR and POLLHUP regardless. The timeout
    // of 0 makes this a look, not a wait.
    pollfd watched{fd, POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return errno;
    }
    // Looked at before the hang-up flags, since a reset can raise them together and the error says
    // more. connectResult() clears it, so a later call may give plain EPIPE.
    if (watched.revents & POLLERR) {
        const int error = connectResult(fd);
        return error != 0 ? error : EPIPE;
    }
    // A peer that ended only its sending side counts as ended too, although it may still be
    // reading.
    return watched.revents & (POLLRDHUP | POLLHUP) ? EPIPE : 0;
}

int bytesWaiting(int fd, int &bytes)
{
    return ::ioctl(fd, SIOCINQ, &bytes) == 0 ? 0 : errno;
}

Transfer sendSlices(int fd, const iovec *slices, int count)
{
    msghdr message{};
    // msg_iov is not const in the system's structure, but sendmsg only reads the slices.
    message.msg_iov = const_cast<iovec *>(slices);
    message.msg_iovlen = static_cast<std::size_t>(count);
    Transfer result;
    do {
        // MSG_DONTWAIT keeps even a blocking socket from waiting. The count may fall inside a
        // slice: with three slices of 100 bytes, 150 means the first and half of the second went
        // out, and the caller has to go on from there.
        result.count = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (result.count < 0 && errno == EINTR);
    if (result.count < 0) {
        result.error = errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    return result;
}

namespace {

Transfer receiveWith(int fd, char *buffer, std::size_t length, int flags)
{
    Transfer result;
    do {
        // Without MSG_DONTWAIT a blocking socket waits here. A length of 0 also gives count 0,
        // which looks just like the end of the stream, so callers need a buffer with room.
        result.count = ::recv(fd, buffer, length, flags);
    } while (result.count < 0 && errno == EINTR);
    if (result.count < 0) {
        result.error = errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    return result;
}

} // namespace

Transfer receiveSome(int fd, char *buffer, std::size_t length)
{
    return receiveWith(fd, buffer, length, 0);
}

Transfer receiveSlices(int fd, const iovec *slices, int count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec *>(slices);
    message.msg_iovlen = static_cast<std::size_t>(count);
    Transfer result;
    do {
        result.count = ::recvmsg(fd, &message, 0);
    } while (result.count < 0 && errno == EINTR);
    if (result.count < 0) {
        result.error = errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    return result;
}

Transfer peekSome(int fd, char *buffer, std::size_t length)
{
    // Peeking again starts at the same first byte, not after the bytes already seen.
    return receiveWith(fd, buffer, length, MSG_PEEK);
}

void discardReceived(int fd, std::size_t limit)
{
    char scratch[65536];
    while (limit > 0) {
        // The smaller of the two keeps the total within limit: of 100000, a full first read of
        // 65536 leaves at most 34464 for the next. The limit also ends the loop when a peer keeps
        // sending.
        const ssize_t count = ::recv(fd, scratch, std::min(limit, sizeof scratch), MSG_DONTWAIT);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Nothing more waiting, the end of the stream or a failure: nothing left to drop.
        if (count <= 0) {
            return;
        }
        limit -= static_cast<std::size_t>(count);
    }
}

} // namespace SocketOps
