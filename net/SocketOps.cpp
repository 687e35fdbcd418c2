#include "net/SocketOps.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace SocketOps {

namespace {

sockaddr_in ipv4Address(in_addr address, int port)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    socketAddress.sin_addr = address;
    return socketAddress;
}

int resultOf(int callResult)
{
    return callResult == 0 ? 0 : errno;
}

} // namespace

int createTcpSocket(UniqueFd &socket)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return errno;
    }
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
    const sockaddr_in address = ipv4Address(in_addr{htonl(INADDR_ANY)}, port);
    return resultOf(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address));
}

int listenForConnections(int fd)
{
    return resultOf(::listen(fd, SOMAXCONN));
}

int makeNonBlocking(int fd)
{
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
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return errno;
    }
    port = ntohs(address.sin_port);
    return 0;
}

int peerName(int fd, std::string &name)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return errno;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) {
        return errno;
    }
    name = std::string(text) + ':' + std::to_string(ntohs(address.sin_port));
    return 0;
}

int acceptConnection(int listenFd, UniqueFd &connection)
{
    int fd;
    do {
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    connection.reset(fd);
    return 0;
}

int peerAddress(int fd, sockaddr_in &address)
{
    socklen_t length = sizeof address;
    return resultOf(::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length));
}

int localAddress(int fd, sockaddr_in &address)
{
    socklen_t length = sizeof address;
    return resultOf(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length));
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
        broadcast = (entry->ifa_flags & IFF_BROADCAST) && other && other->sa_family == AF_INET &&
                    reinterpret_cast<const sockaddr_in *>(other)->sin_addr.s_addr == address.s_addr;
    }
    ::freeifaddrs(interfaces);
    return broadcast;
}

int parseAddress(const std::string &text, in_addr &address)
{
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1 ? 0 : EINVAL;
}

int startConnect(int fd, in_addr address, int port)
{
    if (port < 1 || port > 0xFFFF) {
        return EINVAL;
    }
    const sockaddr_in target = ipv4Address(address, port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0) {
        return 0;
    }
    // An interrupted connect goes on in the background, as one under way does.
    return errno == EINTR ? EINPROGRESS : errno;
}

int connectResult(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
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
    pollfd watched{fd, POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return errno;
    }
    if (watched.revents & POLLERR) {
        const int error = connectResult(fd);
        return error != 0 ? error : EPIPE;
    }
    return watched.revents & (POLLRDHUP | POLLHUP) ? EPIPE : 0;
}

int bytesWaiting(int fd, int &bytes)
{
    return ::ioctl(fd, SIOCINQ, &bytes) == 0 ? 0 : errno;
}

Transfer sendSlices(int fd, const iovec *slices, int count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec *>(slices);
    message.msg_iovlen = static_cast<std::size_t>(count);
    Transfer result;
    do {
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

Transfer peekSome(int fd, char *buffer, std::size_t length)
{
    return receiveWith(fd, buffer, length, MSG_PEEK);
}

void discardReceived(int fd, std::size_t limit)
{
    char scratch[65536];
    while (limit > 0) {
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
