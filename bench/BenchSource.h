#pragma once

#include "StreamChecksum.h"
#include "net/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// The source for the bench: a TCP client to 127.0.0.1 that sends from a thread of its own,
// so that it is never the bottleneck. Nagle's delay is off, so that a stamped message leaves
// when it is written. The send... calls go one after another on one stream: each waits for
// the one before to finish, and the count and checksum cover everything sent.
class BenchSource
{
public:
    // Connects to port; check connected().
    explicit BenchSource(int port);
    ~BenchSource();
    BenchSource(const BenchSource &) = delete;
    BenchSource &operator=(const BenchSource &) = delete;

    bool connected() const { return m_socket.isOpen(); }

    // Sends payload, whose checksum was taken beforehand (so that no run times it, and the
    // window's thread is not held up by it), as fast as the relay takes it. Payload is the
    // start of the stream: this comes first, if at all.
    void sendBulk(std::vector<char> payload, const StreamChecksum &checksum);
    // Sends count stamped messages, one every interval.
    void sendStamped(int count, std::chrono::microseconds interval);
    // Sends total bytes in blocks of chunkSize, each only once the relay has read the one
    // before from its socket relayFd (a descriptor of this process), so that each of its
    // receives takes exactly one block. Busy-waits: this is for the memory runs only.
    void sendPaced(std::uint64_t total, std::size_t chunkSize, int relayFd);

    // The latest send... has ended. Any thread.
    bool finished() const { return m_finished; }
    // Once finished: whether every byte went out, when the latest send... began, and the count
    // and checksum of what was sent.
    bool failed() const { return m_failed; }
    std::int64_t startedAtNs() const { return m_startedAtNs; }
    std::uint64_t sentBytes() const { return m_checksum.length(); }
    std::uint64_t checksum() const { return m_checksum.value(); }

private:
    // Waits for the send... before, whose thread then ends.
    void awaitPrevious();
    bool sendAll(const char *data, std::size_t length);
    void runBulk(std::vector<char> payload);
    void runStamped(int count, std::chrono::microseconds interval);
    void runPaced(std::uint64_t total, std::size_t chunkSize, int relayFd);

    UniqueFd m_socket;
    StreamChecksum m_checksum;      // what was sent; the thread's until finished
    std::int64_t m_startedAtNs = 0; // the thread's until finished
    std::atomic<bool> m_failed = false;
    std::atomic<bool> m_finished = false;
    std::thread m_thread;
};
