/*
 * Cuts the journal's chunks into datagrams and writes them to one destination without blocking.
 * open() takes over the socket and the cursor as its last step, so after a failed open() the
 * scoreboard stays closed and send() does nothing. send() moves the cursor past dropped bytes as
 * well as sent ones, so nothing is tried again. The counters run on through close() and a later
 * open().
 */
#include "engine/UdpScoreboard.h"

#include <QUdpSocket>
#include <QVariant>

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// Chunks gathered per pass; the pass runs until none waits.
constexpr int kSlicesPerPass = 16;

} // namespace

UdpScoreboard::UdpScoreboard() = default;

// Defined here, where QUdpSocket is a complete type: the unique_ptr member needs that to delete
// the socket.
UdpScoreboard::~UdpScoreboard() = default;

int UdpScoreboard::open(const QString &destination, int port, const UdpOptions &options,
                        JournalCursor cursor, QString &error)
{
    close();
    auto socket = std::make_unique<QUdpSocket>();
    const auto fail = [&](int code, const QString &what) {
        error = QStringLiteral("Can't send to %1:%2: %3!\r\nError = %4.")
                    .arg(destination)
                    .arg(port)
                    .arg(what)
                    .arg(code);
        return code;
    };
    // Bound at once, so that its options can be set before the first datagram.
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        return fail(EADDRNOTAVAIL, socket->errorString());
    }
    m_destination = QHostAddress(destination);
    m_port = static_cast<quint16>(port);
    // The options apply to a multicast group only; for a unicast destination they are accepted and
    // have no effect.
    if (m_destination.isMulticast()) {
        socket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(options.ttl));
        if (!options.interfaceAddress.isEmpty()) {
            in_addr address{};
            ::inet_pton(AF_INET, options.interfaceAddress.toLatin1().constData(), &address);
            if (::setsockopt(static_cast<int>(socket->socketDescriptor()), IPPROTO_IP,
                             IP_MULTICAST_IF, &address, sizeof address) != 0) {
                // errno is copied first, since building the message could change it.
                const int code = errno;
                return fail(code, QStringLiteral("no interface has the address %1")
                                      .arg(options.interfaceAddress));
            }
        }
    }
    m_socket = std::move(socket);
    m_cursor = std::move(cursor);
    return 0;
}

void UdpScoreboard::send()
{
    if (!m_socket) {
        return;
    }
    iovec slices[kSlicesPerPass];
    // Each pass gathers what still waits after the last advance(); a count of 0 ends the loop.
    for (int count = m_cursor.gather(slices, kSlicesPerPass); count > 0;
         count = m_cursor.gather(slices, kSlicesPerPass)) {
        std::size_t taken = 0;
        for (int i = 0; i < count; ++i) {
            const char *bytes = static_cast<const char *>(slices[i].iov_base);
            // A chunk of 3000 bytes leaves as 1472, 1472 and 56. The next chunk starts a datagram
            // of its own, so two chunks never share one.
            for (std::size_t at = 0; at < slices[i].iov_len; at += kMaxDatagram) {
                const std::size_t length = std::min(kMaxDatagram, slices[i].iov_len - at);
                // The socket does not block: a datagram that finds its buffer full fails at
                // once, and is dropped rather than held up for.
                if (m_socket->writeDatagram(bytes + at, static_cast<qint64>(length), m_destination,
                                            m_port) == static_cast<qint64>(length)) {
                    ++m_datagramsSent;
                    m_bytesSent += static_cast<std::int64_t>(length);
                } else {
                    ++m_datagramsDropped;
                }
            }
            // The whole chunk counts as taken, even where some of its datagrams were dropped.
            taken += slices[i].iov_len;
        }
        m_cursor.advance(taken);
    }
    m_cursor.leaveFinishedRuns();
}

void UdpScoreboard::close()
{
    m_socket.reset();
    m_cursor = JournalCursor();
}
