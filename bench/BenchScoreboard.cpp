/*
 * Receives one stream on a thread of its own and counts, checksums and times it. The constructors
 * set up a socket and start run(), which sleeps in poll() and hands each receipt to take().
 * setReading, setReadRate and the destructor store an atomic and then write to the eventfd, so
 * that the loop goes round and reads it again. The results are plain fields that the thread alone
 * writes until its release store of m_complete hands them over.
 */
#include "BenchScoreboard.h"

#include "BenchClock.h"
#include "CpuAndMemory.h"
#include "Payload.h"
#include "support/Loopback.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Large enough that one receive takes what loopback delivers in one go.
constexpr std::size_t kReceiveSize = 256 * 1024;
// A scoreboard held to a read rate takes its bytes in this many slices a second, so that it
// reads steadily rather than in bursts.
constexpr std::uint64_t kRateSlicesPerSecond = 100;

} // namespace

BenchScoreboard::BenchScoreboard(Expectation expectation, in_addr_t host)
    : m_expectation(expectation)
    , m_listener(loopback::listenOn(0, host))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_listener.isOpen()) {
        throw std::runtime_error("scoreboard cannot listen");
    }
    m_port = loopback::localPort(m_listener.get());
    // Room for the latencies up front, so that push_back need not reallocate while receipts are
    // being timed. With a bulk start this is more than needed, as its bytes are divided here too.
    if (expectation.stamped) {
        m_latenciesNs.reserve(expectation.bytes / kStampedMessageSize);
    }
    // Started last: the thread reads the members set above without a lock.
    m_thread = std::thread(&BenchScoreboard::run, this);
}

BenchScoreboard::BenchScoreboard(Expectation expectation, int relayPort)
    : m_expectation(expectation)
    , m_connection(loopback::connectTo(relayPort))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_connection.isOpen()) {
        throw std::runtime_error("scoreboard cannot connect");
    }
    m_connected = true;
    if (expectation.stamped) {
        m_latenciesNs.reserve(expectation.bytes / kStampedMessageSize);
    }
    m_thread = std::thread(&BenchScoreboard::run, this);
}

BenchScoreboard::~BenchScoreboard()
{
    // Stored before the wake. The other way round, the thread could use up the wake, still see
    // false and sleep on while join() waits for it.
    m_stop = true;
    wake();
    m_thread.join();
}

void BenchScoreboard::setReading(bool reading)
{
    m_reading = reading;
    wake();
}

void BenchScoreboard::setReadRate(std::uint64_t bytesPerSecond)
{
    m_readRate = bytesPerSecond;
    wake();
}

void BenchScoreboard::watchGapsFrom(std::int64_t sinceNs)
{
    // Needs no wake: take() reads it afresh at the next receipt.
    m_gapsSinceNs = sinceNs;
}

// Keeps an account since the rate came into force: bytes earned by time less bytes taken. At
// 1,000,000 bytes a second a slice is 10,000; after 5 ms with nothing taken 5,000 are earned, so
// it returns 0 and a wait of 5 ms. Below 100 bytes a second the division gives 0, and the slice is
// held at one byte. waitMs is left alone when something may be taken.
std::size_t BenchScoreboard::allowedNow(std::uint64_t rate, std::int64_t rateStartNs,
                                        std::uint64_t rateStartBytes, int &waitMs) const
{
    const double elapsedS = static_cast<double>(nowNs() - rateStartNs) / 1e9;
    const double earned = static_cast<double>(rate) * elapsedS;
    const double taken = static_cast<double>(m_receivedBytes - rateStartBytes);
    const double slice = std::max(1.0, static_cast<double>(rate / kRateSlicesPerSecond));
    const double allowed = earned - taken;
    if (allowed >= slice) {
        return static_cast<std::size_t>(std::min(allowed, static_cast<double>(kReceiveSize)));
    }
    // Until a whole slice has been earned.
    waitMs = std::max(1, static_cast<int>(std::ceil((slice - std::max(allowed, 0.0)) * 1e3 /
                                                    static_cast<double>(rate))));
    return 0;
}

void BenchScoreboard::wake()
{
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then the thread is woken anyway.
    [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
}

std::int64_t BenchScoreboard::cpuNs() const
{
    const pid_t thread = m_threadId;
    return thread ? threadCpuNs(thread) : 0;
}

void BenchScoreboard::run()
{
    markDriverThread();
    m_threadId = ::gettid();
    std::vector<char> buffer(kReceiveSize);
    bool open = true;                 // the connection has not ended
    std::uint64_t rate = 0;           // the read rate in force; 0: none
    std::int64_t rateStartNs = 0;     // when it came into force
    std::uint64_t rateStartBytes = 0; // the bytes received by then
    while (!m_stop) {
        // A changed rate opens a new account, so that no credit is carried over from the old one.
        // Setting the same rate again leaves the account running.
        if (m_readRate != rate) {
            rate = m_readRate;
            rateStartNs = nowNs();
            rateStartBytes = m_receivedBytes;
        }
        int waitMs = -1;
        const std::size_t allowed =
            rate == 0 ? buffer.size() : allowedNow(rate, rateStartNs, rateStartBytes, waitMs);
        const int connection = m_connection.get();
        const bool reads = open && m_reading && allowed > 0;
        // poll() skips a negative descriptor. A connection that is paused, out of allowance or
        // ended is left out this way; otherwise its waiting data or its end would make poll()
        // return at once, over and over.
        pollfd watched[3] = {{m_wake.get(), POLLIN, 0},
                             {m_listener.get(), POLLIN, 0},
                             {reads ? connection : -1, POLLIN, 0}};
        if (::poll(watched, 3, reads ? -1 : waitMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The read sets the counter back to zero, or poll() would keep returning. Data that came
        // meanwhile stays in the socket for the next round.
        if (watched[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wake.get(), &count, sizeof count);
            continue;
        }
        if (watched[1].revents & POLLIN) {
            // Closing the listener leaves this the only connection. The loop then starts again
            // because connection and watched were filled in before the accept.
            m_connection.reset(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            m_listener.reset();
            m_connected = m_connection.isOpen();
            continue;
        }
        // Tests for any event, not just POLLIN: a failed connection may show as POLLERR or
        // POLLHUP, and recv() then reports the failure.
        if (watched[2].revents) {
            const ssize_t count = ::recv(connection, buffer.data(), allowed, 0);
            if (count > 0) {
                take(buffer.data(), static_cast<std::size_t>(count), nowNs());
            } else if (count == 0 || errno != EINTR) {
                open = false;
                m_ended = true;
            }
        }
    }
}

void BenchScoreboard::take(const char *data, std::size_t length, std::int64_t receivedAtNs)
{
    const std::uint64_t before = m_receivedBytes;
    m_receivedBytes = before + length;
    if (before >= m_expectation.bytes) {
        return; // more than expected: counted, and the check will fail on the count
    }
    const std::int64_t gapsSince = m_gapsSinceNs;
    // Both ends of a gap must lie in the watched time, so the gap that straddles its start is left
    // out.
    if (gapsSince >= 0 && m_lastReceiptNs >= gapsSince) {
        m_longestGapNs = std::max(m_longestGapNs, receivedAtNs - m_lastReceiptNs);
    }
    m_lastReceiptNs = receivedAtNs;
    if (before == 0) {
        m_firstReceiptAtNs = receivedAtNs;
    }
    // Cuts off what goes beyond the expectation: with 100 bytes expected, 90 received before and
    // 30 arriving, 10 are checksummed while m_receivedBytes goes to 120.
    const std::size_t expected =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, m_expectation.bytes - before));
    m_checksum.add(data, expected);
    if (m_expectation.stamped) {
        // The bulk start, if any, is checksummed and counted but holds no messages.
        const std::uint64_t bulkLeft =
            m_expectation.stampsFrom > before ? m_expectation.stampsFrom - before : 0;
        for (std::size_t done =
                 static_cast<std::size_t>(std::min<std::uint64_t>(bulkLeft, expected));
             done < expected;) {
            // A message may be split over receipts, so m_message and m_messageFill carry a partial
            // one to the next call. Its latency runs to the receipt that brings its last byte.
            const std::size_t part = std::min(expected - done, sizeof m_message - m_messageFill);
            std::copy(data + done, data + done + part, m_message + m_messageFill);
            m_messageFill += part;
            done += part;
            if (m_messageFill == sizeof m_message) {
                m_latenciesNs.push_back(receivedAtNs - stampOf(m_message));
                m_messageFill = 0;
            }
        }
    }
    if (before + expected == m_expectation.bytes) {
        m_completedAtNs = receivedAtNs;
        // The release store comes after the writes above, so that a thread that sees complete()
        // sees them too. Later calls return early and touch none of these results.
        m_complete.store(true, std::memory_order_release);
    }
}
