#pragma once

#include "relay/UniqueFd.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

#include <netinet/in.h>

// Every socket system call of the program is made here, once. Each operation returns 0 on
// success or the errno of the call that failed, so that its caller can put the system's own
// number into a ready-to-show text. EINTR is retried inside; no operation raises SIGPIPE.
// Every socket made here is close-on-exec. Any thread may call these functions.
namespace SocketOps {

// A blocking IPv4 TCP socket.
int createTcpSocket(UniqueFd &socket);
// SO_REUSEADDR, so that a listener can be opened again at once on a port whose earlier
// connections wait out TIME_WAIT. (Never SO_REUSEPORT: a port that another socket listens
// on must still fail at bind.)
int allowAddressReuse(int fd);
// Binds to every local IPv4 address on the low 16 bits of port.
int bindAnyAddress(int fd, int port);
// Listens with the largest backlog that the system allows.
int listenForConnections(int fd);
// Makes a socket non-blocking: accept on a listener then gives EAGAIN instead of waiting.
int makeNonBlocking(int fd);
// The port that a bound socket has, in host order (for a listener opened on port 0).
int localPort(int fd, int &port);
// Accepts one waiting connection as a non-blocking socket. EAGAIN when none waits.
int acceptConnection(int listenFd, UniqueFd &connection);
// Reads a dotted-quad IPv4 text as inet_pton does; EINVAL when it is not one.
int parseAddress(const std::string &text, in_addr &address);
// Connects a blocking socket to address and the low 16 bits of port; waits until done.
int connectTo(int fd, in_addr address, int port);

// The outcome of one receive or send: count >= 0 bytes moved, or count == -1 and error.
struct Transfer
{
    ssize_t count = -1;
    int error = 0;
};

// One receive of at most length bytes; never waits on a non-blocking socket.
// count 0: the peer has closed its side. error EAGAIN: no data waiting.
Transfer receiveSome(int fd, char *buffer, std::size_t length);
// One send of at most length bytes. With wait false it takes what fits at once
// (MSG_DONTWAIT, error EAGAIN when nothing fits); with wait true it blocks as a blocking
// socket does. Never raises SIGPIPE: a closed peer gives EPIPE.
Transfer sendSome(int fd, const char *data, std::size_t length, bool wait);
// Reads and drops what has arrived on fd, without waiting, up to limit bytes: closing a
// socket with unread data resets the connection, which throws away what it had yet to send.
void discardReceived(int fd, std::size_t limit);
// Waits up to timeoutMs for the socket to take more data. True when it can; false on
// time-out, with error set to ETIMEDOUT, or on a failure, with its errno.
bool waitWritable(int fd, int timeoutMs, int &error);

} // namespace SocketOps
