/*
 * Writes to one loopback TCP connection from a worker thread, as one big buffer, as timed
 * messages, or in blocks paced by the receiver. Each public send joins the thread before, then
 * starts a run that notes its start time, writes through sendAll and sets m_finished last. The
 * checksum and start time are plain fields without a lock: they belong to the running thread until
 * the atomic m_finished reads true. m_failed is not cleared between sends, so a failure stays
 * visible after later ones.
 */
#include "BenchSource.h"

#include "BenchClock.h"
#include "CpuAndMemory.h"
#include "Payload.h"
#include "support/Loopback.h"

#include <cerrno>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// The size of each send of a bulk run: large, so that the source is cheap.
constexpr std::size_t kBulkSendSize = 256 * 1024;

// The bytes that have arrived on socket fd, read or not; -1 when it cannot tell.
std::int64_t bytesArrived(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(info.tcpi_bytes_received);
}

// The bytes waiting unread in socket fd.
int bytesUnread(int fd)
{
    int unread = 0;
    return ::ioctl(fd, SIOCINQ, &unread) == 0 ? unread : -1;
}

} // namespace

BenchSource::BenchSource(int port)
    : m_socket(loopback::connectTo(port))
{
    const int on = 1;
    if (m_socket.isOpen() &&
        ::setsockopt(m_socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        // Closing the socket makes connected() false, so a refused option looks to the caller like
        // a failed connection.
        m_socket.reset();
    }
}

BenchSource::~BenchSource()
{
    // Destroying a joinable std::thread ends the program, so the destructor blocks until the run
    // is over.
    awaitPrevious();
}

void BenchSource::awaitPrevious()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // The thread that ended left this true; it is cleared after the join and before the next
    // thread starts, or finished() would answer for the old run.
    m_finished = false;
}

void BenchSource::sendBulk(std::vector<char> payload, const StreamChecksum &checksum)
{
    awaitPrevious();
    // Replaces the running checksum instead of adding to it, which is why a bulk payload must open
    // the stream.
    m_checksum = checksum;
    m_thread = std::thread(&BenchSource::runBulk, this, std::move(payload));
}

void BenchSource::sendStamped(int count, std::chrono::microseconds interval)
{
    awaitPrevious();
    m_thread = std::thread(&BenchSource::runStamped, this, count, interval);
}

void BenchSource::sendPaced(std::uint64_t total, std::size_t chunkSize, int relayFd)
{
    awaitPrevious();
    m_thread = std::thread(&BenchSource::runPaced, this, total, chunkSize, relayFd);
}

bool BenchSource::sendAll(const char *data, std::size_t length)
{
    std::size_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by
        // default end the whole bench. A short write advances sent, and the loop sends the rest.
        const ssize_t count = ::send(m_socket.get(), data + sent, length - sent, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_failed = true;
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

void BenchSource::runBulk(std::vector<char> payload)
{
    markDriverThread();
    m_startedAtNs = nowNs();
    for (std::size_t offset = 0; offset < payload.size(); offset += kBulkSendSize) {
        // The last piece may be shorter: 600 KiB goes out as 256, 256 and 88 KiB.
        if (!sendAll(payload.data() + offset, std::min(kBulkSendSize, payload.size() - offset))) {
            break;
        }
    }
    m_finished = true;
}

void BenchSource::runStamped(int count, std::chrono::microseconds interval)
{
    markDriverThread();
    m_startedAtNs = nowNs();
    auto due = std::chrono::steady_clock::now();
    char message[kStampedMessageSize];
    for (int k = 0; k < count; ++k) {
        std::this_thread::sleep_until(due);
        // Counted from the previous due time, not from now, so that a late send does not shift the
        // later ones.
        due += interval;
        // The length before add() is this message's offset in the stream, so the order of these
        // two calls matters.
        fillStampedMessage(message, m_checksum.length(), nowNs());
        m_checksum.add(message, sizeof message);
        if (!sendAll(message, sizeof message)) {
            break;
        }
    }
    m_finished = true;
}

void BenchSource::runPaced(std::uint64_t total, std::size_t chunkSize, int relayFd)
{
    markDriverThread();
    m_startedAtNs = nowNs();
    std::vector<char> chunk(chunkSize);
    const std::int64_t arrivedBefore = bytesArrived(relayFd);
    while (m_checksum.length() < total) {
        fillPayload(chunk.data(), chunk.size(), m_checksum.length());
        m_checksum.add(chunk.data(), chunk.size());
        if (!sendAll(chunk.data(), chunk.size())) {
            break;
        }
        // The block has reached the relay's socket, and the relay has read all of it.
        const auto arrived = arrivedBefore + static_cast<std::int64_t>(m_checksum.length());
        // Both tests are needed: an empty receive queue alone would also be true before the block
        // has arrived. A failed ioctl gives -1, which keeps the loop going until the check inside
        // ends the run.
        while (bytesArrived(relayFd) < arrived || bytesUnread(relayFd) != 0) {
            if (bytesUnread(relayFd) < 0) {
                m_failed = true;
                m_finished = true;
                return;
            }
        }
    }
    m_finished = true;
}
