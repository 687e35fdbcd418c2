#pragma once

#include "net/UniqueFd.h"

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scoreboard for tests: listens on 127.0.0.1 on a port of the system's choosing, accepts
// the relay's connections one after another and reads each in a thread of its own, so that
// it is never the bottleneck. Only the latest connection is kept and read.
class ScoreboardPeer
{
public:
    // port: where to listen, 0 for a port of the system's choosing. A given port is taken
    // even while an earlier scoreboard's connections on it wait out TIME_WAIT, so that a
    // scoreboard can be killed and started again where it was. host: the loopback address to
    // listen on (any of 127.0.0.0/8), in host order.
    explicit ScoreboardPeer(int port = 0, in_addr_t host = INADDR_LOOPBACK);
    // As above, on a listener of the test's own (loopback::listenOnIpv6, say).
    explicit ScoreboardPeer(UniqueFd listener);
    ~ScoreboardPeer();
    ScoreboardPeer(const ScoreboardPeer &) = delete;
    ScoreboardPeer &operator=(const ScoreboardPeer &) = delete;

    int port() const { return m_port; }
    // The bytes of the latest connection so far.
    std::string received() const;
    std::size_t receivedSize() const;
    // Connections accepted so far.
    int connections() const { return m_connections; }
    // The latest connection has been closed by the relay.
    bool closedByRelay() const { return m_closedByRelay; }
    // Stops or resumes reading: a stopped scoreboard lets the relay's sends pile up.
    void setReading(bool reading) { m_reading = reading; }
    // Resets the latest connection (linger 0, then close).
    void resetConnection();
    // Closes the latest connection in order, as a scoreboard that is switched off does.
    void closeConnection();
    // Closes the listener, so that a further connect is refused.
    void stopListening();

private:
    void run();

    UniqueFd m_listener;
    UniqueFd m_wake; // eventfd that ends the thread
    int m_port = 0;
    mutable std::mutex m_mutex; // guards m_received and m_connection
    std::string m_received;
    UniqueFd m_connection;
    std::atomic<int> m_connections = 0;
    std::atomic<bool> m_closedByRelay = false;
    std::atomic<bool> m_reading = true;
    std::atomic<bool> m_resetRequested = false;
    std::atomic<bool> m_closeRequested = false;
    std::atomic<bool> m_stopListening = false;
    std::thread m_thread;
};

// A scoreboard that does not answer, as one switched off does: a listener on 127.0.0.1 whose
// accept queue is full, so that the system drops further connection requests and a connect to
// it stays under way until it is given up.
class UnansweringPeer
{
public:
    UnansweringPeer();

    int port() const { return m_port; }

private:
    UniqueFd m_listener;
    std::vector<UniqueFd> m_queued; // connections that fill the accept queue, never accepted
    int m_port = 0;
};

// A source for tests: a blocking TCP client to 127.0.0.1.
class SourcePeer
{
public:
    // Connects to port; check connected().
    explicit SourcePeer(int port);

    bool connected() const { return m_socket.isOpen(); }
    // Sends all of data, waiting as a blocking socket does. False when the relay is gone.
    bool send(const std::string &data);
    // Closes the connection in order (the relay then reads the end of the stream).
    void close() { m_socket.reset(); }
    // Closes only the sending side.
    void shutdownWrite();
    // Resets the connection (linger 0, then close).
    void reset();
    // True once the relay has closed the connection.
    bool closedByRelay(int timeoutMs = 10000);

private:
    UniqueFd m_socket;
};

// A byte pattern of length bytes that differs from one offset to the next and from seed
// to seed, to tell misplaced, lost or doubled bytes apart.
std::string patternBytes(std::size_t length, unsigned seed = 1);
