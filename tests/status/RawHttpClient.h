#pragma once

#include "support/Loopback.h"

#include <QByteArray>
#include <QByteArrayList>

#include <chrono>
#include <optional>

// An HTTP client on 127.0.0.1 whose requests are bytes of the test's own, so that malformed,
// hostile and pipelined requests can be sent; the answers are read as they come.
class RawHttpClient
{
public:
    struct Answer
    {
        int status = 0;
        QByteArray head; // the status line and the headers
        QByteArray body;
    };

    explicit RawHttpClient(int port)
        : m_fd(loopback::connectTo(port))
    {}

    bool isOpen() const { return m_fd.isOpen(); }
    int fd() const { return m_fd.get(); }
    // Sends all of bytes; false when the connection no longer takes them.
    bool send(const QByteArray &bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t count =
                ::send(m_fd.get(), bytes.constData() + done,
                       static_cast<std::size_t>(bytes.size() - done), MSG_NOSIGNAL);
            if (count <= 0) {
                return false;
            }
            done += count;
        }
        return true;
    }
    // Reads the next answer (without a body when it answers HEAD), or nothing if the
    // connection ends or the deadline passes first.
    std::optional<Answer> readAnswer(bool toHead = false,
                                     std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const qsizetype headEnd = m_input.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                Answer answer;
                answer.head = m_input.first(headEnd + 2);
                answer.status = answer.head.mid(9, 3).toInt();
                const qsizetype length = toHead ? 0 : contentLength(answer.head);
                if (m_input.size() >= headEnd + 4 + length) {
                    answer.body = m_input.mid(headEnd + 4, length);
                    m_input.remove(0, headEnd + 4 + length);
                    return answer;
                }
            }
            if (std::chrono::steady_clock::now() >= end || !receive()) {
                return std::nullopt;
            }
        }
    }
    // Bytes received and not yet taken by an answer.
    const QByteArray &unread() const { return m_input; }
    // Reads whatever has come so far without waiting; false once the connection has ended.
    bool receive(std::chrono::milliseconds wait = std::chrono::milliseconds(50))
    {
        pollfd watched{m_fd.get(), POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(wait.count())) <= 0) {
            return true;
        }
        char buffer[65536];
        const ssize_t count = ::recv(m_fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) {
            m_input.append(buffer, count);
        }
        return count > 0 || (count < 0 && (errno == EAGAIN || errno == EINTR));
    }
    // True when the endpoint ends the connection before the deadline.
    bool seesClosed(std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (!receive()) {
                return true;
            }
        }
        return false;
    }

private:
    static qsizetype contentLength(const QByteArray &head)
    {
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                return line.mid(15).trimmed().toLongLong();
            }
        }
        return 0;
    }

    UniqueFd m_fd;
    QByteArray m_input; // received, not yet read as an answer
};
