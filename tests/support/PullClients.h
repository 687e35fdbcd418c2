#pragma once

// Clients that connect in to a relay and pull its stream, as many as a test wants, all read by
// one thread of their own with epoll so that a thousand of them cost one thread. Each keeps the
// SHA-256 and the count of what it received, and may stop reading to stall. Made with plain
// system calls so that they do not depend on the socket layer under test.

#include "net/UniqueFd.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PullClients
{
public:
    PullClients()
        : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeKey;
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_wake.get(), &event);
        m_thread = std::thread([this] { run(); });
    }
    ~PullClients()
    {
        m_stop = true;
        const std::uint64_t one = 1;
        // A full counter still wakes the thread.
        [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
        m_thread.join();
    }
    PullClients(const PullClients &) = delete;
    PullClients &operator=(const PullClients &) = delete;

    // Connects count clients to 127.0.0.1:port; receiveBuffer, when not 0, is each one's
    // SO_RCVBUF (a small one makes a stall come soon), each from the loopback address from when
    // given (host order). Returns how many connected; those that did not are not kept.
    int connect(int port, int count, int receiveBuffer = 0, in_addr_t from = INADDR_ANY)
    {
        int connected = 0;
        for (int k = 0; k < count; ++k) {
            UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in here{};
            here.sin_family = AF_INET;
            here.sin_addr.s_addr = htonl(from);
            if (from != INADDR_ANY &&
                ::bind(socket.get(), reinterpret_cast<const sockaddr *>(&here), sizeof here) != 0) {
                continue;
            }
            if (receiveBuffer > 0) {
                ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                             sizeof receiveBuffer);
            }
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_port = htons(static_cast<std::uint16_t>(port));
            where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) !=
                0) {
                continue;
            }
            const std::lock_guard lock(m_mutex);
            auto client = std::make_unique<Client>();
            client->socket = std::move(socket);
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u64 = m_clients.size();
            ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, client->socket.get(), &event);
            m_clients.push_back(std::move(client));
            ++connected;
        }
        return connected;
    }

    int size() const
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<int>(m_clients.size());
    }
    std::int64_t received(int i) const
    {
        const std::lock_guard lock(m_mutex);
        return m_clients[static_cast<std::size_t>(i)]->count;
    }
    // The SHA-256 of what client i received: once it has received all it is to get, since the
    // hash ends here.
    QByteArray sha256(int i) const
    {
        const std::lock_guard lock(m_mutex);
        return m_clients[static_cast<std::size_t>(i)]->hash.result();
    }
    // The relay closed or reset client i's connection.
    bool closed(int i) const
    {
        const std::lock_guard lock(m_mutex);
        return m_clients[static_cast<std::size_t>(i)]->closed;
    }
    // Client i stops reading (its data piles up in the relay), or reads again.
    void setReading(int i, bool reading)
    {
        const std::lock_guard lock(m_mutex);
        Client &client = *m_clients[static_cast<std::size_t>(i)];
        epoll_event event{};
        event.events = reading ? (EPOLLIN | EPOLLRDHUP) : EPOLLRDHUP;
        event.data.u64 = static_cast<std::uint64_t>(i);
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, client.socket.get(), &event);
        client.reading = reading;
    }
    // Sends data from client i, as a client that talks back does; false when it cannot.
    bool send(int i, const std::string &data)
    {
        const std::lock_guard lock(m_mutex);
        return ::send(m_clients[static_cast<std::size_t>(i)]->socket.get(), data.data(),
                      data.size(),
                      MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(data.size());
    }

    // The SHA-256 of data, to compare with sha256().
    static QByteArray sha256Of(const std::string &data)
    {
        return QCryptographicHash::hash(
            QByteArrayView(data.data(), static_cast<qsizetype>(data.size())),
            QCryptographicHash::Sha256);
    }

private:
    static constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};

    struct Client
    {
        UniqueFd socket;
        QCryptographicHash hash{QCryptographicHash::Sha256};
        std::int64_t count = 0;
        bool reading = true;
        bool closed = false;
    };

    void run()
    {
        std::vector<char> buffer(1 << 16);
        epoll_event events[64];
        while (!m_stop) {
            const int ready = ::epoll_wait(m_epoll.get(), events, 64, 100);
            for (int k = 0; k < ready; ++k) {
                if (events[k].data.u64 == kWakeKey) {
                    continue;
                }
                const std::lock_guard lock(m_mutex);
                Client &client = *m_clients[events[k].data.u64];
                if (client.closed) {
                    continue;
                }
                if (!client.reading) {
                    // Only the end is looked at, without reading what waits.
                    if (events[k].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                        client.closed = true;
                        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, client.socket.get(), nullptr);
                    }
                    continue;
                }
                for (;;) {
                    const ssize_t count =
                        ::recv(client.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (count > 0) {
                        client.hash.addData(QByteArrayView(buffer.data(), count));
                        client.count += count;
                        continue;
                    }
                    if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                        client.closed = true;
                        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, client.socket.get(), nullptr);
                    }
                    break;
                }
            }
        }
    }

    UniqueFd m_epoll;
    UniqueFd m_wake;
    mutable std::mutex m_mutex; // guards m_clients and each client
    std::vector<std::unique_ptr<Client>> m_clients;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};
