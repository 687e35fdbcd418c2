#pragma once

#include "net/UniqueFd.h"
#include "support/Loopback.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// A scoreboard that checks every byte it reads against what the source sends, in order, and
// can read slowly (64 KiB at most, then a pause: 2 ms makes some 30 MB a second) or not at all.
// Listens on 127.0.0.1; serves one connection.
class CheckingScoreboard
{
public:
    enum class Pace { Fast, Slow, Never };

    // slowPause: the pause after each read at Pace::Slow.
    CheckingScoreboard(const std::string &expected, Pace pace,
                       std::chrono::milliseconds slowPause = std::chrono::milliseconds(2))
        : m_expected(expected)
        , m_pace(pace)
        , m_slowPause(slowPause)
        , m_listener(loopback::listenOn())
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , m_thread([this] { run(); })
    {}
    ~CheckingScoreboard()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
        m_thread.join();
    }

    int port() const { return loopback::localPort(m_listener.get()); }
    // Bytes read so far that matched the source's, in order; stops at the first that did not.
    std::size_t matched() const { return m_matched; }
    bool mismatched() const { return m_mismatched; }

private:
    void run()
    {
        UniqueFd connection;
        std::vector<char> buffer(m_pace == Pace::Slow ? 64 * 1024 : 256 * 1024);
        for (;;) {
            const bool reading = connection.isOpen() && m_pace != Pace::Never;
            pollfd watched[2] = {{m_wake.get(), POLLIN, 0},
                                 {connection.isOpen() ? connection.get() : m_listener.get(),
                                  static_cast<short>(connection.isOpen() && !reading ? 0 : POLLIN),
                                  0}};
            if (::poll(watched, 2, -1) < 0 || watched[0].revents) {
                return;
            }
            if (!connection.isOpen()) {
                connection.reset(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                continue;
            }
            const ssize_t count = ::recv(connection.get(), buffer.data(), buffer.size(), 0);
            if (count <= 0) {
                return;
            }
            const auto size = static_cast<std::size_t>(count);
            if (m_matched + size > m_expected.size() ||
                m_expected.compare(m_matched, size, buffer.data(), size) != 0) {
                m_mismatched = true;
                return;
            }
            m_matched += size;
            if (m_pace == Pace::Slow) {
                std::this_thread::sleep_for(m_slowPause);
            }
        }
    }

    const std::string &m_expected;
    const Pace m_pace;
    const std::chrono::milliseconds m_slowPause;
    UniqueFd m_listener;
    UniqueFd m_wake; // ends the thread
    std::atomic<std::size_t> m_matched = 0;
    std::atomic<bool> m_mismatched = false;
    std::thread m_thread;
};
