#pragma once

#include "Payload.h"
#include "StreamChecksum.h"
#include "net/UniqueFd.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// What a scoreboard is to receive in one run.
struct Expectation
{
    std::uint64_t bytes = 0; // the run is complete for it once it has this many
    bool stamped = false;    // the stream is stamped messages: take a latency from each
    // When stamped: the messages begin at this byte, after a bulk start that carries no stamps.
    std::uint64_t stampsFrom = 0;
};

// A scoreboard for the bench, on loopback, read by a thread of its own that does nothing but
// receive, checksum and time what arrives, so that it is never the bottleneck. It either
// listens for the relay to connect to it (Tresqual, the socat pipeline) or connects to a
// relay that its receivers connect to (ncat --broker). Only its first connection is read.
// Its thread sleeps in poll() while nothing arrives, so that an idle scoreboard costs nothing.
class BenchScoreboard
{
public:
    // Listens on host (in host byte order), on a port of the system's choosing.
    explicit BenchScoreboard(Expectation expectation, in_addr_t host = INADDR_LOOPBACK);
    // Connects to relayPort on 127.0.0.1. Both throw std::runtime_error when they cannot.
    BenchScoreboard(Expectation expectation, int relayPort);
    ~BenchScoreboard();
    BenchScoreboard(const BenchScoreboard &) = delete;
    BenchScoreboard &operator=(const BenchScoreboard &) = delete;

    // The listening port; 0 for a scoreboard that connects.
    int port() const { return m_port; }
    // It has its connection (accepted, or made). Safe to call from any thread.
    bool connected() const { return m_connected; }
    // It has received all the bytes expected. Safe to call from any thread.
    bool complete() const { return m_complete.load(std::memory_order_acquire); }
    // Its connection has ended: the relay closed it, or it failed. Any thread.
    bool ended() const { return m_ended; }
    // Bytes received so far, those beyond the expectation included. Any thread.
    std::uint64_t receivedBytes() const { return m_receivedBytes; }

    // Once complete(): when the last expected byte arrived, the checksum of the expected
    // bytes (also once ended(): of those that came), for a stamped stream one latency per
    // message in nanoseconds, and the longest gap between two receipts since
    // watchGapsFrom (0 when it was never called).
    std::int64_t completedAtNs() const { return m_completedAtNs; }
    // Once complete(): when its first bytes arrived.
    std::int64_t firstReceiptAtNs() const { return m_firstReceiptAtNs; }
    std::uint64_t checksum() const { return m_checksum.value(); }
    const std::vector<std::int64_t> &latenciesNs() const { return m_latenciesNs; }
    std::int64_t longestGapNs() const { return m_longestGapNs; }
    // CPU time that its thread has used so far, in nanoseconds: receiving and checking. Any
    // thread.
    std::int64_t cpuNs() const;

    // Stops or resumes reading: a scoreboard that does not read lets the relay's sends to it
    // pile up. Any thread.
    void setReading(bool reading);
    // Reads at most bytesPerSecond from now on, as a slow scoreboard does; 0: as fast as the
    // bytes come. Any thread.
    void setReadRate(std::uint64_t bytesPerSecond);
    // Notes the longest gap between two receipts that both come at sinceNs (nowNs) or later.
    // Any thread; call it before those receipts begin.
    void watchGapsFrom(std::int64_t sinceNs);

private:
    void run();
    void take(const char *data, std::size_t length, std::int64_t receivedAtNs);
    void wake();
    // The bytes that the read rate lets it take now (from the rate's start, rateStartNs, and
    // what it had then, rateStartBytes), and when it may take more if that is nothing.
    std::size_t allowedNow(std::uint64_t rate, std::int64_t rateStartNs,
                           std::uint64_t rateStartBytes, int &waitMs) const;

    Expectation m_expectation;
    UniqueFd m_listener;   // while it waits for the relay to connect
    UniqueFd m_connection; // the connection that it reads; owned by the thread once it runs
    UniqueFd m_wake;       // eventfd: re-read the flags, or end
    int m_port = 0;

    StreamChecksum m_checksum;                // the expected bytes; the thread's until complete
    std::vector<std::int64_t> m_latenciesNs;  // the thread's until complete
    char m_message[kStampedMessageSize] = {}; // a stamped message being put together
    std::size_t m_messageFill = 0;            // bytes of m_message so far
    std::int64_t m_completedAtNs = 0;         // written before m_complete is set
    std::int64_t m_firstReceiptAtNs = 0;      // the thread's until complete; 0: none yet
    std::int64_t m_lastReceiptNs = 0;         // the thread's: when the latest bytes came
    std::int64_t m_longestGapNs = 0;          // the thread's until complete

    std::atomic<bool> m_connected = false;
    std::atomic<bool> m_complete = false;
    std::atomic<bool> m_reading = true;
    std::atomic<std::uint64_t> m_readRate = 0;    // bytes per second; 0: no limit
    std::atomic<std::int64_t> m_gapsSinceNs = -1; // -1: gaps are not watched
    std::atomic<bool> m_ended = false;
    std::atomic<bool> m_stop = false;
    std::atomic<std::uint64_t> m_receivedBytes = 0;
    std::atomic<pid_t> m_threadId = 0; // the thread's id once it runs
    std::thread m_thread;
};
