#include "boards/ScoreboardLink.h"

#include "net/SocketOps.h"

#include <algorithm>
#include <cerrno>

namespace {

// One send offers at most this many chunks: 256 x 4 KiB is the most that one wake-up of the
// source brings, so that a link that keeps up is sent it in one call, and few enough to gather
// cheaply.
constexpr int kSlicesPerSend = 256;
// What a scoreboard may have sent is dropped, up to this much, before its link closes.
constexpr std::size_t kMaxDiscardBytes = 4u * 1024 * 1024;

// A send failing with one of these may succeed later on the same connection.
bool isPassing(int error)
{
    return error == EAGAIN || error == ENOBUFS || error == ENOMEM;
}

} // namespace

void ScoreboardLink::startConnecting(UniqueFd socket, Clock::time_point deadline)
{
    close();
    m_socket = std::move(socket);
    m_connectDeadline = deadline;
}

int ScoreboardLink::finishConnecting(JournalCursor cursor, Clock::time_point now)
{
    if (const int error = connectResult()) {
        return error;
    }
    begin(std::move(cursor), now);
    return 0;
}

int ScoreboardLink::connectResult() const
{
    return SocketOps::connectResult(m_socket.get());
}

void ScoreboardLink::begin(JournalCursor cursor, Clock::time_point now)
{
    m_cursor = std::move(cursor);
    m_stall = StallClock();
    m_stall.noteChecked(now, false, 0);
}

int ScoreboardLink::send(Clock::time_point now)
{
    iovec slices[kSlicesPerSend];
    m_waitsForRoom = false;
    for (;;) {
        const int count = m_cursor.gather(slices, kSlicesPerSend);
        if (count == 0) {
            return 0;
        }
        m_stall.noteOffered(now);
        std::size_t offered = 0;
        for (int k = 0; k < count; ++k) {
            offered += slices[k].iov_len;
        }
        const SocketOps::Transfer transfer = SocketOps::sendSlices(m_socket.get(), slices, count);
        if (transfer.count < 0) {
            m_waitsForRoom = transfer.error == EAGAIN;
            return isPassing(transfer.error) ? 0 : transfer.error;
        }
        const auto sent = static_cast<std::size_t>(transfer.count);
        m_cursor.advance(sent);
        m_bytesOffered += transfer.count;
        if (sent < offered) {
            m_waitsForRoom = true;
            return 0;
        }
    }
}

int ScoreboardLink::discardIncoming(std::int64_t &received, Clock::time_point now)
{
    char scratch[16384];
    const std::int64_t allowed = m_talkBudget.available(now);
    for (std::int64_t read = 0; read < allowed;) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(sizeof scratch), allowed - read));
        const SocketOps::Transfer transfer =
            SocketOps::receiveSome(m_socket.get(), scratch, wanted);
        if (transfer.count < 0) {
            return transfer.error == EAGAIN ? 0 : transfer.error;
        }
        if (transfer.count == 0) {
            // The scoreboard closed its end: what is sent to it from now on would be lost.
            return EPIPE;
        }
        received += transfer.count;
        read += transfer.count;
        m_talkBudget.spend(transfer.count);
    }
    return 0;
}

int ScoreboardLink::endedUnread() const
{
    return SocketOps::peerEnded(m_socket.get());
}

std::int64_t ScoreboardLink::acknowledged() const
{
    int unacknowledged = 0;
    // Should the count not be had, everything sent counts as taken: the link is then judged
    // by what the socket takes alone.
    SocketOps::unacknowledgedBytes(m_socket.get(), unacknowledged);
    return m_bytesOffered - unacknowledged;
}

bool ScoreboardLink::isBusy() const
{
    return hasUnsent() || acknowledged() < m_bytesOffered;
}

bool ScoreboardLink::stalled(Clock::time_point now, Clock::duration timeout)
{
    const std::int64_t taken = acknowledged();
    m_stall.noteChecked(now, hasUnsent() || taken < m_bytesOffered, taken);
    return m_stall.stalled(now, timeout);
}

void ScoreboardLink::close()
{
    m_socket.reset();
    m_cursor = JournalCursor();
    m_waitsForRoom = false;
    m_bytesOffered = 0;
    m_stall = StallClock();
    m_talkBudget = ReadBudget(kTalkBytesPerSecond, kTalkBytesPerSecond);
}

void ScoreboardLink::closeInOrder()
{
    SocketOps::discardReceived(m_socket.get(), kMaxDiscardBytes);
    close();
}
