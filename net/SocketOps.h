#pragma once

#include "net/SocketAddress.h"
#include "net/UniqueFd.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

#include <netinet/in.h>
#include <sys/uio.h>

// Every socket system call of the program is made here, once. Each operation returns 0 on
// success or the errno of the call that failed, so that its caller can put the system's own
// number into a ready-to-show text. EINTR is retried inside; no operation raises SIGPIPE.
// Every socket made here is close-on-exec. Any thread may call these functions.
namespace SocketOps {

// A blocking TCP socket of family (AF_INET or AF_INET6).
int createTcpSocket(UniqueFd &socket, int family = AF_INET);
// SO_REUSEADDR, so that a listener can be opened again at once on a port whose earlier
// connections wait out TIME_WAIT. (Never SO_REUSEPORT: a port that another socket listens
// on must still fail at bind.)
int allowAddressReuse(int fd);
// Binds to every local IPv4 address on the low 16 bits of port.
int bindAnyAddress(int fd, int port);
// Binds to address, with its port.
int bindAddress(int fd, const SocketAddress &address);
// An IPv6 socket takes IPv4 connections as well (IPV6_V6ONLY off), whatever the system's
// default: a listener on :: is then one socket for every address of both families.
int acceptBothFamilies(int fd);
// Listens with the largest backlog that the system allows.
int listenForConnections(int fd);
// Makes a socket non-blocking: accept on a listener then gives EAGAIN instead of waiting.
int makeNonBlocking(int fd);
// Turns off the wait for full segments (Nagle's algorithm): a small message is sent as it
// comes, not held back until what was sent before it is acknowledged.
int sendWithoutDelay(int fd);
// The port that a bound socket has, in host order (for a listener opened on port 0).
int localPort(int fd, int &port);
// The connected peer's address and port as "a.b.c.d:port" (an IPv4 peer of an IPv6 socket too)
// or "[2001:db8::1]:port", for the log.
int peerName(int fd, std::string &name);
// Accepts one waiting connection as a non-blocking socket. EAGAIN when none waits.
int acceptConnection(int listenFd, UniqueFd &connection);
// The address and port of a connection's far end, and of its own end. 0 or errno.
int peerAddress(int fd, SocketAddress &address);
int localAddress(int fd, SocketAddress &address);
// True for an address that names many hosts at once: the limited broadcast address, or the
// broadcast address of one of this host's networks.
bool isBroadcastAddress(in_addr address);
// True when an interface of this host has address now (a mapped one as the IPv4 address it
// stands for), and when the host's interfaces cannot be listed: only an address known to be
// missing is false.
bool isHostAddress(const SocketAddress &address);
// Starts connecting a non-blocking socket, of address's family, to address at port (1 to
// 65535; EINVAL for any other). 0 when connected at once, EINPROGRESS while the connect goes on
// (the socket turns writable when it ends: connectResult() then tells how), or the errno of the
// failure.
int startConnect(int fd, SocketAddress address, int port);
// The addresses that host name stands for, as the system's resolver gives them (the hosts file,
// DNS), in the order to try them, every one of them. Blocks for as long as the resolver takes:
// never on the engine's thread. 0, or an errno with reason set to the resolver's words: ENOENT
// for a name that the resolver does not know, EAGAIN when it could not be asked now.
int lookUpHost(const std::string &name, std::vector<SocketAddress> &addresses, std::string &reason);
// The outcome of a connect that was under way once the socket turned writable: 0 or errno.
int connectResult(int fd);
// The bytes sent on fd that the peer has not acknowledged yet, whether still queued or on
// their way, in bytes. 0 or errno.
int unacknowledgedBytes(int fd, int &bytes);
// The bytes that have arrived on fd and wait to be received. 0 or errno.
int bytesWaiting(int fd, int &bytes);
// Ends fd's sending side (the peer reads the end of the stream) and keeps its receiving side
// open. 0 or errno.
int shutdownSending(int fd);
// Whether the peer of fd has ended the connection, seen without receiving what waits before
// the end: 0 while it has not, EPIPE once it has closed its side, or the connection's error
// (such as ECONNRESET).
int peerEnded(int fd);

// The outcome of one receive or send: count >= 0 bytes moved, or count == -1 and error.
struct Transfer
{
    ssize_t count = -1;
    int error = 0;
};

// One receive of at most length bytes; never waits on a non-blocking socket.
// count 0: the peer has closed its side. error EAGAIN: no data waiting.
Transfer receiveSome(int fd, char *buffer, std::size_t length);
// As receiveSome, into slices filled one after another, in their order.
Transfer receiveSlices(int fd, const iovec *slices, int count);
// As receiveSome, but what it reads stays waiting for the next receive.
Transfer peekSome(int fd, char *buffer, std::size_t length);
// One send of as much of slices as fits at once, in their order (error EAGAIN when nothing
// fits). Never raises SIGPIPE: a closed peer gives EPIPE.
Transfer sendSlices(int fd, const iovec *slices, int count);
// Reads and drops what has arrived on fd, without waiting, up to limit bytes: closing a
// socket with unread data resets the connection, which throws away what it had yet to send.
void discardReceived(int fd, std::size_t limit);

} // namespace SocketOps
