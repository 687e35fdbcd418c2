/*
 * Sends journal chunks to one IPv4 address or multicast group as UDP datagrams, and describes that
 * kind of scoreboard to the rest of the program. Settings go through readRow(), which checks them
 * and reports what is wrong; the row returned by kind() then makes the link from a target. On the
 * link, open() builds the socket, begin() hands over the cursor to send from, and send() empties
 * that cursor, counting what the system took and what it refused. The order matters: open() starts
 * by closing, which throws away a cursor given earlier.
 */
#include "boards/UdpScoreboard.h"

#include "boards/BoardKinds.h"
#include "net/SocketAddress.h"
#include "net/SocketOps.h"

#include <QJsonObject>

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

// A unicast or multicast IPv4 address other than 0.0.0.0 and the broadcast address.
bool checkDestination(const QString &destination, QString &reason)
{
    SocketAddress address;
    if (!SocketAddress::parse(destination.toStdString(), address) || address.family() != AF_INET ||
        address.isUnspecified() || SocketOps::isBroadcastAddress(address.ipv4())) {
        reason = QStringLiteral("not a unicast or multicast IPv4 address, such as "
                                "udp:239.1.2.3 or udp:192.168.1.40");
        return false;
    }
    return true;
}

std::optional<QString> readOptions(const QString &written, QString &reason)
{
    const std::optional<UdpOptions> options = UdpOptions::parse(written, reason);
    return options ? std::optional(options->text()) : std::nullopt;
}

// A UDP row: its destination, its port and how its datagrams leave.
BoardReading readRow(const BoardRow &row, int defaultPort, const BoardProblem &problem)
{
    BoardReading reading;
    reading.target.address = row.address;
    const QString destination = BoardKinds::targetOf(row.address);
    QString reason;
    // Without a usable destination the rest of the row is not read, and the method returns before
    // link is set.
    if (!checkDestination(destination, reason)) {
        problem(BoardKinds::rowKey(QStringLiteral("Address"), row.number), row.address, reason);
        return reading;
    }
    const QString &key = UdpScoreboard::kind().optionsKey;
    const auto written = row.options.find(key);
    const QString options = written == row.options.end() ? QString() : written->second;
    if (const std::optional<QString> read = readOptions(options, reason)) {
        reading.target.options = *read;
    } else {
        problem(BoardKinds::rowKey(key, row.number), options, reason);
        // Bad options do not cost the row its scoreboard: they are reported, and the defaults take
        // their place.
        reading.target.options = UdpOptions().text();
    }
    // No port is the usual one for a datagram: a board listens where its maker chose.
    if (row.port.isNull()) {
        problem(BoardKinds::rowKey(QStringLiteral("Address"), row.number), row.address,
                QStringLiteral("a UDP destination needs its port: write it in %1")
                    .arg(BoardKinds::rowKey(QStringLiteral("Port"), row.number)));
    }
    reading.target.port = BoardKinds::readPort(row, defaultPort, problem);
    reading.target.address = UdpScoreboard::kind().prefix + destination;
    reading.link = true;
    return reading;
}

QString place(const BoardTarget &target)
{
    return QStringLiteral("%1:%2").arg(target.address).arg(target.port);
}

} // namespace

const BoardKind &UdpScoreboard::kind()
{
    // Built at the first call and kept for the program's life, so references to it stay valid. The
    // entries are matched to BoardKind's members by position alone: a new one must go in at its
    // member's place.
    static const BoardKind udp{
        QStringLiteral("udp"),
        QStringLiteral("udp:"),
        QStringLiteral("Udp"),
        &checkDestination,
        &readOptions,
        &readRow,
        &place,
        [](const BoardTarget &target) {
            if (target.replay.value_or(ReplayPolicy::live()) != ReplayPolicy::live()) {
                return QStringLiteral("%1 (%2)").arg(place(target), target.options);
            }
            return QStringLiteral("%1 (%2, live only)").arg(place(target), target.options);
        },
        nullptr,
        {
            {"datagramsSent", "tresqual_scoreboard_datagrams_sent_total", "counter",
             "Datagrams the system took for a UDP scoreboard.",
             [](const BoardTarget &, const BoardCounts &counts) {
                 return QJsonValue(static_cast<double>(counts.datagramsSent));
             }},
            {"datagramsDropped", "tresqual_scoreboard_datagrams_dropped_total", "counter",
             "Datagrams for a UDP scoreboard that the system had no room for, dropped rather "
             "than waited for.",
             [](const BoardTarget &, const BoardCounts &counts) {
                 return QJsonValue(static_cast<double>(counts.datagramsDropped));
             }},
        },
        [](const BoardTarget &target, const BoardCounts &counts) {
            // A row set to replay is sent its past too, as the description says.
            const bool liveOnly =
                target.replay.value_or(ReplayPolicy::live()) == ReplayPolicy::live();
            return QJsonArray{
                QJsonObject{{QStringLiteral("label"), QStringLiteral("Datagrams")},
                            {QStringLiteral("text"),
                             QStringLiteral("%1 sent, %2 dropped%3")
                                 .arg(counts.datagramsSent)
                                 .arg(counts.datagramsDropped)
                                 .arg(liveOnly ? QStringLiteral(" (live only)") : QString())}}};
        },
        [](const BoardTarget &target, const BoardServices &, QObject *parent) -> BoardLink * {
            return new UdpScoreboard(target, parent);
        },
        ReplayPolicy::live(),
        [](const BoardTarget &target) {
            QString reason;
            const std::optional<UdpOptions> options = UdpOptions::parse(target.options, reason);
            // Options that do not parse give the same empty text as options that name no
            // interface.
            return options ? options->interfaceAddress : QString();
        },
    };
    return udp;
}

// m_address is kept without the kind's prefix, since open() parses it as a bare address. The cast
// keeps 16 bits, so the port must already lie between 0 and 65535.
UdpScoreboard::UdpScoreboard(const BoardTarget &target, QObject *parent)
    : BoardLink(parent)
    , m_address(BoardKinds::targetOf(target.address))
    , m_options(target.options)
    , m_port(static_cast<quint16>(target.port))
{}

// Defined here because the header only declares QUdpSocket, and destroying the unique_ptr needs
// the whole type.
UdpScoreboard::~UdpScoreboard() = default;

void UdpScoreboard::open(Clock::time_point, Clock::time_point)
{
    close();
    QString reason;
    if (!checkDestination(m_address, reason)) {
        emit failed(EINVAL, reason);
        return;
    }
    const std::optional<UdpOptions> options = UdpOptions::parse(m_options, reason);
    // Held in a local until the steps below have succeeded: an early return destroys it and leaves
    // m_socket null, which send() takes as nothing to do.
    auto socket = std::make_unique<QUdpSocket>();
    const auto fail = [&](int code, const QString &what) {
        emit failed(code, QStringLiteral("Can't send to %1:%2: %3!\r\nError = %4.")
                              .arg(m_address)
                              .arg(m_port)
                              .arg(what)
                              .arg(code));
    };
    if (!options) {
        fail(EINVAL, reason);
        return;
    }
    // Bound at once, so that its options can be set before the first datagram.
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        fail(EADDRNOTAVAIL, socket->errorString());
        return;
    }
    m_destination = QHostAddress(m_address);
    if (m_destination.isMulticast()) {
        socket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(options->ttl));
        if (!options->interfaceAddress.isEmpty()) {
            // Set through the system call because Qt chooses a multicast interface by
            // QNetworkInterface, not by address. UdpOptions::parse() let only IPv4 text through,
            // so the conversion has a valid address to read.
            in_addr address{};
            ::inet_pton(AF_INET, options->interfaceAddress.toLatin1().constData(), &address);
            if (::setsockopt(static_cast<int>(socket->socketDescriptor()), IPPROTO_IP,
                             IP_MULTICAST_IF, &address, sizeof address) != 0) {
                // Saved first, as building the message could change errno.
                const int code = errno;
                fail(code, QStringLiteral("no interface has the address %1")
                               .arg(options->interfaceAddress));
                return;
            }
        }
    }
    m_socket = std::move(socket);
    emit opened();
}

void UdpScoreboard::begin(JournalCursor cursor, Clock::time_point)
{
    m_cursor = std::move(cursor);
}

// Gathers waiting slices, cuts each into datagrams of at most kMaxDatagram bytes, and repeats
// until the cursor has no more. A slice of 3000 bytes leaves as 1472, 1472 and 56 bytes; a
// datagram never mixes two slices. The result is 0 even when datagrams were dropped: the losses
// show only in m_datagramsDropped.
int UdpScoreboard::send(Clock::time_point)
{
    if (!m_socket) {
        return 0;
    }
    iovec slices[kSlicesPerPass];
    for (int count = m_cursor.gather(slices, kSlicesPerPass); count > 0;
         count = m_cursor.gather(slices, kSlicesPerPass)) {
        std::size_t taken = 0;
        for (int i = 0; i < count; ++i) {
            const char *bytes = static_cast<const char *>(slices[i].iov_base);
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
            taken += slices[i].iov_len;
        }
        // Moves past the dropped bytes as well as the sent ones, so a lost datagram is not tried
        // again and the next gather starts behind it.
        m_cursor.advance(taken);
    }
    m_cursor.leaveFinishedRuns();
    return 0;
}

void UdpScoreboard::close()
{
    // The datagram and byte counters are left alone, so they run on across a reopening.
    m_socket.reset();
    m_cursor = JournalCursor();
}
