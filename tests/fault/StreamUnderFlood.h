#pragma once

// A scoring system that streams a pattern to a service, 4 KiB every half millisecond, from a
// thread of its own, while a test floods the service's doors: whatever the flood does, the
// service's board must get every byte.

#include "support/Loopback.h"
#include "support/Peers.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

class StreamUnderFlood
{
public:
    // The thread starts at once, before the test starts any child process: ThreadSanitizer
    // ends a process that starts a thread after it has started one. It waits for begin().
    StreamUnderFlood(std::size_t size, int pattern)
        : m_bytes(patternBytes(size, pattern))
        , m_streaming([this] { Stream(); })
    {}
    ~StreamUnderFlood() { finish(); }
    StreamUnderFlood(const StreamUnderFlood &) = delete;
    StreamUnderFlood &operator=(const StreamUnderFlood &) = delete;

    // The port the service is to listen on for the scoring system.
    int port() const { return m_port; }
    const std::string &bytes() const { return m_bytes; }
    // The service is there (or will never be): the scoring system connects and streams.
    void begin() { m_begun = true; }
    // Waits for the stream's end; true when the scoring system sent every byte.
    bool finish()
    {
        begin();
        if (m_streaming.joinable()) {
            m_streaming.join();
        }
        return m_sent;
    }

private:
    void Stream()
    {
        while (!m_begun) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        SourcePeer source(m_port);
        for (std::size_t at = 0; at < m_bytes.size() && source.connected(); at += kPiece) {
            source.send(m_bytes.substr(at, kPiece));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        m_sent = source.connected();
    }

    static constexpr std::size_t kPiece = 4096;
    const int m_port = loopback::freePort();
    const std::string m_bytes;
    std::atomic<bool> m_begun = false;
    std::atomic<bool> m_sent = false;
    std::thread m_streaming; // last: it starts once everything it reads is made
};
