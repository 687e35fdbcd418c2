/*
 * Socket peers for tests: one accepts connections and records their bytes, one sends, and one
 * holds a full accept queue. The recording peer runs a poll loop in its own thread; requests to
 * reset, close or stop listening only set atomic flags, which the loop acts on at the start of its
 * next pass. The sending peer has no thread and works in the caller's.
 */
#include "support/Peers.h"

#include "support/Loopback.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

void resetSocket(int fd)
{
    // Lingering on with a time of zero makes the close that follows drop unsent data and send a
    // reset instead of an orderly end.
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

} // namespace

ScoreboardPeer::ScoreboardPeer(int port, in_addr_t host)
    // Reusable whatever the port, so that a scoreboard started again on this one's port is
    // not kept out by this one's connections waiting out TIME_WAIT.
    : ScoreboardPeer(loopback::listenOn(port, host, true))
{}

ScoreboardPeer::ScoreboardPeer(UniqueFd listener)
    : m_listener(std::move(listener))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Non-blocking, so that a connection reset before it is accepted cannot hang the thread.
    if (!m_listener.isOpen() || ::fcntl(m_listener.get(), F_SETFL, O_NONBLOCK) != 0) {
        throw std::runtime_error("scoreboard peer cannot listen");
    }
    m_port = loopback::localPort(m_listener.get());
    // Started last, because run() uses the listener, the wake descriptor and the mutex at once; a
    // throw above leaves no thread to join.
    m_thread = std::thread(&ScoreboardPeer::run, this);
}

ScoreboardPeer::~ScoreboardPeer()
{
    // Any non-zero count makes the eventfd readable, which ends the poll in run(); the join must
    // finish before the members that the thread uses are destroyed.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
    m_thread.join();
}

std::string ScoreboardPeer::received() const
{
    const std::lock_guard lock(m_mutex);
    return m_received;
}

std::size_t ScoreboardPeer::receivedSize() const
{
    const std::lock_guard lock(m_mutex);
    return m_received.size();
}

void ScoreboardPeer::resetConnection()
{
    m_resetRequested = true;
}

void ScoreboardPeer::closeConnection()
{
    m_closeRequested = true;
}

void ScoreboardPeer::stopListening()
{
    m_stopListening = true;
}

void ScoreboardPeer::run()
{
    char buffer[65536];
    for (;;) {
        int connection;
        {
            const std::lock_guard lock(m_mutex);
            // The exchange stands first, so a reset requested while no connection is open is used
            // up here and does not strike the next one.
            if (m_resetRequested.exchange(false) && m_connection.isOpen()) {
                resetSocket(m_connection.get());
                m_connection.reset();
            }
            if (m_closeRequested.exchange(false)) {
                m_connection.reset();
            }
            connection = m_connection.get();
        }
        if (m_stopListening.exchange(false)) {
            m_listener.reset();
        }
        // poll skips negative descriptors, so with reading off the connection stays open while its
        // bytes pile up in the kernel. The 5 ms timeout below bounds how long a request flag waits
        // on an idle peer.
        pollfd watched[3] = {{m_wake.get(), POLLIN, 0},
                             {m_listener.get(), POLLIN, 0},
                             {m_reading ? connection : -1, POLLIN, 0}};
        if (::poll(watched, 3, 5) < 0 && errno != EINTR) {
            return;
        }
        if (watched[0].revents) {
            return;
        }
        if (watched[1].revents & POLLIN) {
            const int accepted =
                ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted >= 0) {
                const std::lock_guard lock(m_mutex);
                m_connection.reset(accepted);
                m_received.clear();
                m_closedByRelay = false;
                // Counted last, so that a test which sees the new count finds the previous
                // connection's bytes and closed flag already cleared.
                ++m_connections;
            }
        }
        if (watched[2].revents) {
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            const std::lock_guard lock(m_mutex);
            if (count > 0) {
                m_received.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Set only when the stream ends or recv fails; a close or reset that the test
                // requested leaves it alone.
                m_closedByRelay = true;
                m_connection.reset();
            }
        }
    }
}

SourcePeer::SourcePeer(int port)
    : m_socket(loopback::connectTo(port))
{}

bool SourcePeer::send(const std::string &data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // A send may take only part of the data, so the loop goes on from what was taken.
        // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that
        // would end the test program.
        const ssize_t count =
            ::send(m_socket.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

void SourcePeer::shutdownWrite()
{
    ::shutdown(m_socket.get(), SHUT_WR);
}

void SourcePeer::reset()
{
    resetSocket(m_socket.get());
    m_socket.reset();
}

bool SourcePeer::closedByRelay(int timeoutMs)
{
    pollfd watched{m_socket.get(), POLLIN, 0};
    if (::poll(&watched, 1, timeoutMs) <= 0) {
        return false;
    }
    char byte;
    return ::recv(m_socket.get(), &byte, 1, MSG_DONTWAIT) <= 0;
}

std::string patternBytes(std::size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    // The arithmetic wraps at 32 bits, so a seed gives the same bytes each time. Seed 0 starts at
    // 1, steps to 1015568748, and its top byte gives 60 as the first byte.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto &byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

UnansweringPeer::UnansweringPeer()
{
    m_listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in where = loopback::address(INADDR_LOOPBACK, 0);
    if (::bind(m_listener.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0 ||
        ::listen(m_listener.get(), 0) != 0) {
        throw std::runtime_error("UnansweringPeer: no listener");
    }
    m_port = loopback::localPort(m_listener.get());
    // Connections that complete go into the queue; the first one that stays under way shows
    // that the queue is full.
    for (int k = 0; k < 8; ++k) {
        UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const sockaddr_in target = loopback::address(INADDR_LOOPBACK, m_port);
        ::connect(client.get(), reinterpret_cast<const sockaddr *>(&target), sizeof target);
        // A connect that completes makes the socket writable; one still without an answer after
        // 200 ms is taken as the sign of a full queue.
        pollfd watched{client.get(), POLLOUT, 0};
        const bool completed = ::poll(&watched, 1, 200) == 1;
        m_queued.push_back(std::move(client));
        if (!completed) {
            return;
        }
    }
    throw std::runtime_error("UnansweringPeer: the accept queue never filled");
}
