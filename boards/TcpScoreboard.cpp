#include "boards/TcpScoreboard.h"

#include "boards/BoardKinds.h"
#include "net/HostName.h"
#include "net/SocketOps.h"

#include <QJsonArray>

#include <cerrno>

namespace {

QString connectFailureText(int code)
{
    return QStringLiteral("Can't connect to specified IP & port!\r\nError = %1.").arg(code);
}

QString wrongAddressText(int code)
{
    return QStringLiteral("Wrang IP address!\r\nError = %1.").arg(code);
}

QString lookupFailureText(const QString &name, const QString &reason)
{
    return QStringLiteral("cannot find host %1: %2").arg(name, reason);
}

QString hostAndPortText(const QString &host, int port)
{
    return QString::fromStdString(hostAndPort(host.toStdString(), port));
}

// A TCP row: its port, and an address that is an IPv4 or IPv6 address of one host or a host
// name. A row without an address, or at one that stands for no single host, is left unlinked.
BoardReading readRow(const BoardRow &row, int defaultPort, const BoardProblem &problem)
{
    BoardReading reading;
    const QString &address = row.address;
    const int port = BoardKinds::readPort(row, defaultPort, problem);
    reading.target = {address, port, {}};
    const QString named =
        QStringLiteral("scoreboard %1 (%2)").arg(row.number).arg(hostAndPortText(address, port));
    SocketAddress parsed;
    if (address.isEmpty()) {
        reading.notLinked =
            QStringLiteral("scoreboard %1 not linked: it has no address").arg(row.number);
    } else if (!SocketAddress::parse(address.toStdString(), parsed)) {
        // A host name is looked up at each link attempt: what it stands for may change.
        if (isHostName(address.toStdString())) {
            reading.link = true;
        } else {
            problem(BoardKinds::rowKey(QStringLiteral("Address"), row.number), address,
                    QStringLiteral("not an IPv4 address in dotted-quad form, such as "
                                   "192.168.1.20, nor an IPv6 address such as 2001:db8::21, "
                                   "nor a host name such as board-a.hall.example"));
        }
    } else if (parsed.isUnspecified()) {
        reading.notLinked =
            named + QStringLiteral(" not linked: %1 stands for no address").arg(address);
    } else if (parsed.isMulticast()) {
        reading.notLinked =
            named + QStringLiteral(" not linked: a multicast address is no single scoreboard's");
    } else if (parsed.family() == AF_INET && SocketOps::isBroadcastAddress(parsed.ipv4())) {
        reading.notLinked =
            named + QStringLiteral(" not linked: a broadcast address is no single scoreboard's");
    } else {
        reading.link = true;
    }
    return reading;
}

QString place(const BoardTarget &target)
{
    return hostAndPortText(target.address, target.port);
}

} // namespace

const BoardKind &TcpScoreboard::kind()
{
    static const BoardKind tcp{
        QStringLiteral("tcp"),
        QString(),
        QString(),
        // Checked where it is looked up or connected to.
        [](const QString &, QString &) { return true; },
        [](const QString &, QString &) -> std::optional<QString> { return QString(); },
        &readRow,
        &place,
        &place,
        nullptr,
        {},
        [](const BoardTarget &, const BoardCounts &) { return QJsonArray(); },
        [](const BoardTarget &target, const BoardServices &services,
           QObject *parent) -> BoardLink * { return new TcpScoreboard(target, services, parent); },
        ReplayPolicy::run(),
    };
    return tcp;
}

TcpScoreboard::TcpScoreboard(const BoardTarget &target, const BoardServices &services,
                             QObject *parent)
    : BoardLink(parent)
    , m_address(target.address)
    , m_port(target.port)
    , m_lookup(services.lookup)
    , m_now(services.now)
{}

void TcpScoreboard::open(Clock::time_point now, Clock::time_point deadline)
{
    m_bConnecting = true;
    m_deadline = deadline;
    m_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    m_targets.clear();
    const std::string target = m_address.toStdString();
    SocketAddress literal;
    if (SocketAddress::parse(target, literal)) {
        // Neither the address of every interface nor one of many hosts can be a scoreboard; the
        // first would connect the relay to itself where a row is left at 0.0.0.0.
        if (literal.isUnspecified() || literal.isMulticast() ||
            (literal.family() == AF_INET && SocketOps::isBroadcastAddress(literal.ipv4()))) {
            emit failed(EINVAL, wrongAddressText(EINVAL));
            return;
        }
        m_targets.push_back(literal);
        connectNext();
        return;
    }
    if (!isHostName(target)) {
        emit failed(EINVAL, wrongAddressText(EINVAL));
        return;
    }
    // Looked up at every attempt: a relink follows a name whose record has changed.
    connect(&m_lookup, &HostLookup::found, this, &TcpScoreboard::onHostFound);
    if (const int code = m_lookup.start(target)) {
        m_lookup.disconnect(this);
        emit failed(code,
                    lookupFailureText(
                        m_address, QStringLiteral("no thread to look it up (error %1)").arg(code)));
        return;
    }
    m_bLookingUp = true;
}

void TcpScoreboard::onHostFound(int code, const std::vector<SocketAddress> &addresses,
                                const QString &reason)
{
    m_lookup.disconnect(this);
    m_bLookingUp = false;
    if (!m_bConnecting) {
        return;
    }
    if (code) {
        emit failed(code, lookupFailureText(m_address, reason));
        return;
    }
    m_targets = addresses;
    connectNext();
}

void TcpScoreboard::connectNext()
{
    int code = EHOSTUNREACH;
    while (!m_targets.empty()) {
        const SocketAddress target = m_targets.front();
        m_targets.erase(m_targets.begin());
        UniqueFd socket;
        code = SocketOps::createTcpSocket(socket, target.family());
        if (code == 0) {
            code = SocketOps::makeNonBlocking(socket.get());
        }
        if (code == 0) {
            // What the source sends is forwarded as it comes; a scoreboard shows it at once.
            code = SocketOps::sendWithoutDelay(socket.get());
        }
        if (code) {
            emit failed(code, QStringLiteral("Can't create socket!\r\nError = %1.").arg(code));
            return;
        }
        code = SocketOps::startConnect(socket.get(), target, m_port);
        if (code == 0 || code == EINPROGRESS) {
            // Each address left has an equal share of the attempt's time, so that one that never
            // answers leaves the next its chance.
            const auto now = m_now();
            const auto share = (m_deadline - now) / static_cast<int>(m_targets.size() + 1);
            // A connect that ended at once turns the socket writable at once: both go the same
            // way.
            m_link.startConnecting(std::move(socket), now + share);
            m_writable =
                SocketWatch(m_link.fd(), QSocketNotifier::Write, this, [this] { onWritable(); });
            return;
        }
    }
    emit failed(code, connectFailureText(code));
}

void TcpScoreboard::connectFailed(int code)
{
    if (m_targets.empty()) {
        emit failed(code, connectFailureText(code));
        return;
    }
    m_writable.release(); // lets go of the descriptor before it is closed
    m_link.close();
    connectNext();
}

void TcpScoreboard::onWritable()
{
    if (!m_bConnecting) {
        emit progressed();
        return;
    }
    if (const int code = m_link.connectResult()) {
        connectFailed(code);
        return;
    }
    m_bConnecting = false;
    m_targets.clear();
    emit opened();
}

void TcpScoreboard::begin(JournalCursor cursor, Clock::time_point now)
{
    m_link.begin(std::move(cursor), now);
    if (!m_writable.isWatching()) {
        // A connection made elsewhere (ClientBoard) was never watched while connecting.
        m_writable = SocketWatch(
            m_link.fd(), QSocketNotifier::Write, this, [this] { onWritable(); }, false);
    }
    m_readable = SocketWatch(m_link.fd(), QSocketNotifier::Read, this, [this] { onReadable(); });
}

int TcpScoreboard::send(Clock::time_point now)
{
    const int code = m_link.send(now);
    if (code == 0) {
        m_writable.setEnabled(m_link.waitsForRoom());
    }
    return code;
}

void TcpScoreboard::onReadable()
{
    const auto now = m_now();
    const std::int64_t before = m_bytesReceived;
    const int code = m_link.discardIncoming(m_bytesReceived, now);
    if (code == 0 && m_link.readBudgetSpent(now)) {
        // A scoreboard that talks without pause is read again as the budget refills.
        m_readable.setEnabled(false);
        m_bReadPaused = true;
    }
    if (m_bytesReceived != before || m_bReadPaused) {
        emit counted();
    }
    if (code) {
        // Noticed now, while the stream may be idle, rather than at the next send.
        emit broke(code, QString());
    }
}

bool TcpScoreboard::stalled(Clock::time_point now, Clock::duration timeout)
{
    return m_link.stalled(now, timeout);
}

int TcpScoreboard::check(Clock::time_point now)
{
    if (m_bConnecting) {
        if (m_bLookingUp) {
            if (now >= m_deadline) {
                emit failed(
                    ETIMEDOUT,
                    lookupFailureText(m_address,
                                      QStringLiteral("no answer within %1 s")
                                          .arg(static_cast<double>(m_timeout.count()) / 1000.0)));
            }
        } else if (m_link.connectOverdue(now)) {
            connectFailed(ETIMEDOUT);
        }
        return 0;
    }
    if (!m_bReadPaused) {
        return 0;
    }
    // Its end is noticed now, not once what it sent before has been read at the bound.
    if (const int code = m_link.endedUnread()) {
        return code;
    }
    if (!m_link.readBudgetSpent(now)) {
        m_bReadPaused = false;
        m_readable.setEnabled(true);
    }
    return 0;
}

void TcpScoreboard::close()
{
    m_writable.release(); // lets go of the descriptor before it is closed
    m_readable.release();
    m_bReadPaused = false;
    m_link.close();
    if (m_bLookingUp) {
        m_lookup.disconnect(this);
        m_lookup.cancel();
        m_bLookingUp = false;
    }
    m_targets.clear();
    m_bConnecting = false;
}

void TcpScoreboard::closeInOrder()
{
    m_writable.release(); // lets go of the descriptor before it is closed
    m_readable.release();
    m_link.closeInOrder();
}
