/*
 * Carries bytes to a relay over one TCP connection and finds out whether the relay took them all.
 * Connecting tries each address of the host in turn, with a time limit, and yields a blocking
 * socket that the sending relies on. Sending counts the bytes the kernel accepted, and finishing
 * compares that count with what the peer acknowledged. Finishing closes the sending direction, so
 * it comes once, after the last chunk.
 */
#include "replay/ReplayConnection.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/tcp.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// freeaddrinfo releases the whole chain, so only the head of the list is owned; the loop in
// connectTo walks it with plain pointers.
struct AddressListRelease
{
    void operator()(addrinfo *list) const { ::freeaddrinfo(list); }
};

// Connects socket to address within kConnectTimeoutMs and leaves it blocking: 0 or errno.
int connectWithin(int socket, const addrinfo &address, int timeoutMs)
{
    // The old flags are kept to be restored at the end. A failure on the way leaves the socket
    // non-blocking, which does not matter to connectTo, as it goes on with a new socket for the
    // next address.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    if (::connect(socket, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return errno;
        }
        // A connection under way makes the socket writable once it is settled, for better or
        // worse. poll cannot tell which, so SO_ERROR is asked afterwards: 0 for connected,
        // otherwise an errno value such as ECONNREFUSED.
        pollfd connected{socket, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&connected, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        int outcome = 0;
        socklen_t length = sizeof outcome;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) {
            return errno;
        }
        if (outcome != 0) {
            return outcome;
        }
    }
    // Blocking again, because sendAll does not wait on EAGAIN: on a non-blocking socket a full
    // send buffer would look like a broken connection.
    return ::fcntl(socket, F_SETFL, flags) == 0 ? 0 : errno;
}

} // namespace

ReplayConnection::ReplayConnection(UniqueFd socket, QString peer)
    : m_socket(std::move(socket))
    , m_peer(std::move(peer))
{}

std::optional<ReplayConnection> ReplayConnection::connectTo(const QString &host, std::uint16_t port,
                                                            QString &error)
{
    // Used for messages only; the lookup takes host as it is. The brackets keep an IPv6 address
    // apart from the port: "::1" and 5000 give "[::1]:5000".
    const QString peer =
        (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
    addrinfo hints{};
    // IPv4 and IPv6 are both welcome, but only families this machine has an address for; the port
    // is a number, so no service name is looked up.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int lookup = ::getaddrinfo(host.toUtf8().constData(),
                                     QByteArray::number(port).constData(), &hints, &found);
    if (lookup != 0) {
        // For EAI_SYSTEM the reason is in errno, and gai_strerror would only say that there was a
        // system error.
        error =
            QStringLiteral("cannot find %1: %2")
                .arg(host, QString::fromLocal8Bit(lookup == EAI_SYSTEM ? std::strerror(errno)
                                                                       : ::gai_strerror(lookup)));
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, AddressListRelease> addresses(found);
    // Stands only if the list holds no address; otherwise the message tells why the last address
    // tried failed, and earlier failures are dropped.
    int lastError = EHOSTUNREACH;
    for (const addrinfo *address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        UniqueFd socket(::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.isOpen()) {
            lastError = errno;
            continue;
        }
        lastError = connectWithin(socket.get(), *address, kConnectTimeoutMs);
        if (lastError != 0) {
            continue;
        }
        const int on = 1;
        // Without it a chunk could wait for the previous one's acknowledgement and leave late;
        // the connection works the same if it cannot be set.
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return ReplayConnection(std::move(socket), peer);
    }
    error = QStringLiteral("cannot connect to %1: %2").arg(peer, systemError(lastError));
    return std::nullopt;
}

// send may take only part of the bytes, so the loop goes on from where it stopped: of 10000 bytes
// it may take 6000, then 4000. MSG_NOSIGNAL turns a peer that is gone into an error here instead
// of a SIGPIPE that would end the program. After a failure, m_sentBytes still holds what was
// accepted.
bool ReplayConnection::sendAll(QByteArrayView bytes, QString &error)
{
    const char *next = bytes.data();
    auto left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t sent = ::send(m_socket.get(), next, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            error =
                QStringLiteral("the connection to %1 failed: %2").arg(m_peer, systemError(errno));
            return false;
        }
        next += sent;
        left -= static_cast<std::size_t>(sent);
        m_sentBytes += static_cast<std::uint64_t>(sent);
    }
    return true;
}

// True while the connection is open, with closed left alone; false once it has ended, with closed
// 0 for an orderly end or the errno of the failure. It does not wait, and one call reads at most
// 256 times 4096 bytes, which is 1 MiB.
bool ReplayConnection::readWhatCame(int &closed)
{
    // A relay sends nothing on its source connection; what comes anyway is dropped, bounded
    // for a peer that never stops sending.
    char unread[4096];
    for (int piece = 0; piece < 256; ++piece) {
        const ssize_t count = ::recv(m_socket.get(), unread, sizeof unread, MSG_DONTWAIT);
        if (count > 0) {
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            return true;
        }
        closed = count == 0 ? 0 : errno;
        return false;
    }
    return true;
}

bool ReplayConnection::finish(QString &error)
{
    const QString refused =
        QStringLiteral("the relay at %1 closed the connection before it took the whole "
                       "recording: it refused the source or cut it short (its log says why)")
            .arg(m_peer);
    int closed = 0;
    // Before the end of the stream is sent, even an orderly close counts as a refusal, as the
    // relay cannot have seen the recording's end yet.
    if (!readWhatCame(closed)) {
        error = refused;
        return false;
    }
    // Only the sending direction is closed: the peer reads the end of the stream, while this side
    // can still see it close.
    if (::shutdown(m_socket.get(), SHUT_WR) != 0) {
        error = QStringLiteral("the connection to %1 failed: %2").arg(m_peer, systemError(errno));
        return false;
    }
    timespec start{};
    // Not looked at: CLOCK_MONOTONIC exists on every Linux this runs on.
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    // A fixed point in time, so that neither signals nor bytes that keep coming extend the wait,
    // and on a clock that setting the system time does not move.
    const std::int64_t deadlineMs = start.tv_sec * 1000 + start.tv_nsec / 1000000 + kCloseTimeoutMs;
    for (;;) {
        if (!readWhatCame(closed)) {
            break;
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t leftMs = deadlineMs - (now.tv_sec * 1000 + now.tv_nsec / 1000000);
        if (leftMs <= 0) {
            error = QStringLiteral("the relay at %1 did not close the connection within %2 s of "
                                   "the recording's end: it may not have taken it")
                        .arg(m_peer)
                        .arg(kCloseTimeoutMs / 1000);
            return false;
        }
        pollfd readable{m_socket.get(), POLLIN, 0};
        // An interrupted or timed-out poll just starts another turn, which reads once more and
        // works out the time left anew.
        if (::poll(&readable, 1, static_cast<int>(leftMs)) < 0 && errno != EINTR) {
            error = QStringLiteral("cannot wait for %1: %2").arg(m_peer, systemError(errno));
            return false;
        }
    }
    if (closed != 0) {
        error = refused;
        return false;
    }
    // A relay that closed before the bytes came answers them with a reset, not an
    // acknowledgement: every byte acknowledged (the count holds one more, for the connection's
    // opening) tells that the relay read them all before it closed, as it does once it has
    // read the end of the stream.
    tcp_info info{};
    socklen_t length = sizeof info;
    // The kernel sets length to what it filled in, so a kernel whose tcp_info ends before this
    // field skips the check, as does a failed call. With 1000 bytes sent, a count below 1001 means
    // that some were not acknowledged.
    if (::getsockopt(m_socket.get(), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        length >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked &&
        info.tcpi_bytes_acked < m_sentBytes + 1) {
        error = refused;
        return false;
    }
    return true;
}
