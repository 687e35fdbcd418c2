/*
 * Sends without blocking and queues what the socket does not take. forward() tries the socket
 * directly only while the queue is empty; flush() later drains the queue from its oldest block.
 * m_frontOffset and m_backlogBytes must change in step with the queue, or bytes would be repeated
 * or lost. A fatal result goes through fail(), which records the errno but leaves the socket and
 * backlog until the owner calls close().
 */
#include "relay/ScoreboardLink.h"

#include "relay/SocketOps.h"

#include <cerrno>

namespace {

// A send failing with one of these can never succeed again on this connection.
bool isConnectionError(int error)
{
    switch (error) {
    case ECONNRESET:
    case EPIPE:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case ECONNREFUSED:
    case ECONNABORTED:
    case ENOTCONN:
        return true;
    default:
        return false;
    }
}

} // namespace

void ScoreboardLink::open(UniqueFd socket)
{
    close();
    m_socket = std::move(socket);
}

void ScoreboardLink::close()
{
    m_socket.reset();
    m_backlog.clear();
    m_frontOffset = 0;
    m_backlogBytes = 0;
    m_failure = 0;
}

ScoreboardLink::State ScoreboardLink::forward(const char *data, std::size_t length)
{
    std::size_t sent = 0;
    // With older bytes still waiting, a direct send would overtake them, so the new block is
    // queued whole.
    if (!hasBacklog()) {
        const SocketOps::Transfer transfer =
            SocketOps::sendSome(m_socket.get(), data, length, false);
        if (transfer.count < 0 && isConnectionError(transfer.error)) {
            return fail(transfer.error);
        }
        // Any other failure (the socket is full, or short of buffers) keeps the bytes.
        sent = transfer.count > 0 ? static_cast<std::size_t>(transfer.count) : 0;
    }
    if (sent == length) {
        return State::Live;
    }
    // A backlog of exactly kMaxBacklogBytes is still accepted; one byte more ends the link.
    if (m_backlogBytes + (length - sent) > kMaxBacklogBytes) {
        return fail(ENOBUFS);
    }
    m_backlog.emplace_back(data + sent, data + length);
    m_backlogBytes += length - sent;
    return State::Live;
}

ScoreboardLink::State ScoreboardLink::flush()
{
    while (!m_backlog.empty()) {
        const std::vector<char> &oldest = m_backlog.front();
        const std::size_t remaining = oldest.size() - m_frontOffset;
        const SocketOps::Transfer transfer =
            SocketOps::sendSome(m_socket.get(), oldest.data() + m_frontOffset, remaining, false);
        if (transfer.count < 0) {
            return isConnectionError(transfer.error) ? fail(transfer.error) : State::Live;
        }
        const auto sent = static_cast<std::size_t>(transfer.count);
        m_backlogBytes -= sent;
        // With 300 bytes of a 1000-byte block already sent, taking 200 more moves the offset to
        // 500 and keeps the block in front; taking all 700 removes it.
        if (sent < remaining) {
            m_frontOffset += sent;
            return State::Live;
        }
        m_backlog.pop_front();
        m_frontOffset = 0;
    }
    return State::Live;
}

ScoreboardLink::State ScoreboardLink::fail(int error)
{
    m_failure = error;
    return State::Dead;
}
