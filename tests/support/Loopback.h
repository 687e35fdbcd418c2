#pragma once

// Peers on 127.0.0.1 for the tests and the benchmark, made with plain system calls so that
// they do not depend on the socket layer under test.

#include "net/UniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace loopback {

inline sockaddr_in address(in_addr_t host, int port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    result.sin_addr.s_addr = htonl(host);
    return result;
}

// The local port of a bound socket, IPv4 or IPv6, or -1.
inline int localPort(int fd)
{
    // sin6_port stands where sin_port does.
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        return -1;
    }
    return ntohs(bound.sin6_port);
}

// The port of a connected socket's peer, or -1.
inline int peerPort(int fd)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0) {
        return -1;
    }
    return ntohs(peer.sin_port);
}

// A listener of the test's own on host:port (port 0: the system chooses); closed on failure.
inline UniqueFd listenOn(int port = 0, in_addr_t host = INADDR_LOOPBACK, bool reuse = false)
{
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (reuse) {
        ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    const sockaddr_in where = address(host, port);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        listener.reset();
    }
    return listener;
}

// A listener of the test's own on [::1]:port (port 0: the system chooses), IPv6 alone; closed
// on failure.
inline UniqueFd listenOnIpv6(int port = 0)
{
    UniqueFd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 where{};
    where.sin6_family = AF_INET6;
    where.sin6_port = htons(static_cast<std::uint16_t>(port));
    where.sin6_addr = in6addr_loopback;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        listener.reset();
    }
    return listener;
}

// A blocking client connected from ::1 to [::1]:port; closed when the connect fails.
inline UniqueFd connectToIpv6(int port)
{
    UniqueFd client(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 where{};
    where.sin6_family = AF_INET6;
    where.sin6_port = htons(static_cast<std::uint16_t>(port));
    where.sin6_addr = in6addr_loopback;
    if (::connect(client.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0) {
        client.reset();
    }
    return client;
}

// Claims port for this process among the tests that run at the same time: a port is handed to
// one live process only, so that two tests never pick the same port between the moment it was
// found free and the moment it is bound. The claims are files named after the ports, each holding
// its owner's process id, in one folder; a claim whose owner has ended is taken over. The folder
// is locked while a claim is looked at, and no descriptor stays open.
inline bool claimPort(int port)
{
    const std::string folder = "/tmp/tresqual-test-ports-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    const UniqueFd lock(::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.isOpen() || ::flock(lock.get(), LOCK_EX) != 0) {
        return true; // no registry: the bind check alone decides, as it would without one
    }
    const std::string claim = folder + "/" + std::to_string(port);
    pid_t owner = 0;
    std::ifstream(claim) >> owner;
    if (owner == ::getpid() || (owner > 0 && (::kill(owner, 0) == 0 || errno == EPERM))) {
        return false;
    }
    std::ofstream(claim, std::ios::trunc) << ::getpid();
    return true;
}

// A port that was free a moment ago on every address and that no other test running now has
// been given (claimPort), chosen below the range that the system takes the local ports of
// outgoing connections from: a port of that range may be taken by any connection that another
// test, running at the same time, makes before the port is bound.
inline int freePort()
{
    int ephemeralLow = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> ephemeralLow;
    const int low = 10000;
    const int high = ephemeralLow > low + 1000 ? ephemeralLow - 1 : 65535;
    thread_local unsigned seed =
        static_cast<unsigned>(::getpid()) * 2654435761u ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        const int port =
            low + static_cast<int>((seed >> 8) % static_cast<unsigned>(high - low + 1));
        if (listenOn(port, INADDR_ANY).isOpen() && claimPort(port)) {
            return port;
        }
    }
    const UniqueFd probe = listenOn();
    return localPort(probe.get());
}

// A blocking client connected to 127.0.0.1:port from from (any of 127.0.0.0/8, in host
// order), so that a test can be several hosts; closed when the bind or the connect fails.
inline UniqueFd connectTo(int port, in_addr_t from = INADDR_ANY)
{
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in here = address(from, 0);
    if (from != INADDR_ANY &&
        ::bind(client.get(), reinterpret_cast<const sockaddr *>(&here), sizeof here) != 0) {
        client.reset();
        return client;
    }
    const sockaddr_in where = address(INADDR_LOOPBACK, port);
    if (::connect(client.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0) {
        client.reset();
    }
    return client;
}

// The whole answer to GET path from 127.0.0.1:port, read to the connection's end; empty when
// it cannot be asked.
inline std::string httpGet(int port, const char *path)
{
    const UniqueFd client = connectTo(port);
    const std::string request =
        std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (!client.isOpen() ||
        ::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
        return {};
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t count; (count = ::recv(client.get(), buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    return answer;
}

// True when the peer of fd ends its side (end of stream or reset) before the deadline;
// any bytes that come first are read and dropped.
inline bool seesClosed(int fd, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 50) <= 0) {
            continue;
        }
        char byte[256];
        const ssize_t count = ::recv(fd, byte, sizeof byte, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
    }
    return false;
}

// True once something listens on the port (read from the kernel's table, so that no probe
// connection is spent on a peer that serves only one).
inline bool isListening(int port)
{
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    // A listener on :: is in the IPv6 table alone.
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(path);
        std::string line;
        std::getline(table, line); // the column titles
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() >= 5 && local.substr(local.size() - 5) == wanted) {
                return true;
            }
        }
    }
    return false;
}

// True when a connection waits on listener right now.
inline bool hasWaitingConnection(int listener)
{
    pollfd watched{listener, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

// The descriptors that the process has open.
inline std::set<int> openDescriptors()
{
    std::set<int> open;
    DIR *folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return open;
    }
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') {
            open.insert(std::atoi(entry->d_name));
        }
    }
    open.erase(::dirfd(folder));
    ::closedir(folder);
    return open;
}

inline int openDescriptorCount()
{
    return static_cast<int>(openDescriptors().size());
}

} // namespace loopback
