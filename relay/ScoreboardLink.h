#pragma once

#include "relay/UniqueFd.h"

#include <cstddef>
#include <deque>
#include <vector>

// One live scoreboard link and the bytes that it could not take yet. Forwarding never
// blocks: what the socket cannot take at once is kept and sent, in order and before anything
// newer, when it can; so a scoreboard that stops reading holds up nobody, and still gets
// every byte exactly once. A link that falls more than kMaxBacklogBytes behind, or whose
// connection fails, is dead: its owner closes it. Window thread only.
class ScoreboardLink
{
public:
    static constexpr std::size_t kMaxBacklogBytes = 64u * 1024 * 1024;

    enum class State {
        Live, // open; nothing to do, or the backlog waits for the socket to take more
        Dead, // the connection failed or fell too far behind: close the link
    };

    bool isOpen() const { return m_socket.isOpen(); }
    int fd() const { return m_socket.get(); }
    // Makes socket the live link; any earlier link and its backlog are dropped.
    void open(UniqueFd socket);
    // Closes the link and drops its backlog.
    void close();

    // Sends length bytes after any backlog, taking what does not fit into the backlog.
    State forward(const char *data, std::size_t length);
    // Sends as much of the backlog as the socket takes now.
    State flush();

    bool hasBacklog() const { return m_backlogBytes > 0; }
    std::size_t backlogBytes() const { return m_backlogBytes; }
    // The errno that made the link dead, or 0.
    int failure() const { return m_failure; }

private:
    State fail(int error);

    UniqueFd m_socket;                       // the connected scoreboard
    std::deque<std::vector<char>> m_backlog; // blocks not yet taken, oldest first
    std::size_t m_frontOffset = 0;           // bytes of the oldest block already sent
    std::size_t m_backlogBytes = 0;          // unsent bytes over all blocks
    int m_failure = 0;                       // errno of the failed send, once dead
};
