#pragma once

// A flood of connections from a process of its own, so that its descriptors are counted against
// its own limit and never against the test's.

#include "support/Loopback.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

class ConnectionFlood
{
public:
    // Opens total connections to each of ports of 127.0.0.1 in turn, wave at a time: a wave is
    // held open for a moment, then reset. The connections never send a byte.
    ConnectionFlood(std::vector<int> ports, int total, int wave)
    {
        m_child = ::fork();
        if (m_child == 0) {
            // Only system calls here: the test's threads did not come along.
            ::_exit(flood(ports, total, wave));
        }
    }
    ~ConnectionFlood()
    {
        if (m_child > 0 && !m_reaped) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
    }
    ConnectionFlood(const ConnectionFlood &) = delete;
    ConnectionFlood &operator=(const ConnectionFlood &) = delete;

    // Runs the event loop until the flood is over; true when every connection could be made.
    bool finish(std::chrono::milliseconds deadline = std::chrono::seconds(120))
    {
        QDeadlineTimer timer(deadline);
        int status = 0;
        while (m_child > 0 && !m_reaped && !timer.hasExpired()) {
            m_reaped = ::waitpid(m_child, &status, WNOHANG) == m_child;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return m_reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    // 0 when every connection was made; 1 otherwise.
    static int flood(const std::vector<int> &ports, int total, int wave)
    {
        std::vector<int> open;
        int failures = 0;
        for (int k = 0; k < total; ++k) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            const sockaddr_in to = loopback::address(INADDR_LOOPBACK, ports[k % ports.size()]);
            // Reset at the close, so that thousands of them leave no ports behind in TIME_WAIT.
            const linger reset{1, 0};
            if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) ||
                (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) &&
                 errno != EINPROGRESS)) {
                ++failures;
            }
            if (fd >= 0) {
                open.push_back(fd);
            }
            if (static_cast<int>(open.size()) >= wave || k + 1 == total) {
                ::usleep(20000);
                for (const int each : open) {
                    ::close(each);
                }
                open.clear();
            }
        }
        return failures == 0 ? 0 : 1;
    }

    pid_t m_child = -1;    // the flooding process
    bool m_reaped = false; // it has ended and was waited for
};
