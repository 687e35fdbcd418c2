/*
 * Opens a listening socket and lets connections in on the engine's loop, a bounded batch at a
 * time. parsePlace and openSocket turn a written place into a socket, which listenOn then watches.
 * acceptWaiting is woken by that watch or by the single-shot m_nextTurn; after a full turn or a
 * failure the watch is off and the timer carries on alone. Connections that pass the checks go to
 * the owner's callback, the others through refuse.
 */
#include "engine/AllowedListener.h"

#include "net/SocketOps.h"

#include <QRegularExpression>

#include <cerrno>
#include <string>

AllowedListener::AllowedListener(const RelayTimes &times, Taker take, Room hasRoom, QObject *parent)
    : QObject(parent)
    , m_times(times)
    , m_take(std::move(take))
    , m_hasRoom(std::move(hasRoom))
    , m_nextTurn(times.clock)
{
    m_nextTurn.setSingleShot(true);
    connect(&m_nextTurn, &EngineTimer::timeout, this, &AllowedListener::acceptWaiting);
}

bool AllowedListener::parsePlace(const QString &text, SocketAddress &where)
{
    // An address without brackets may hold no colon: "[::]:4100" gives "::" and 4100, while
    // "::1:4100" does not match, as its port could not be told from its address.
    static const QRegularExpression form(
        QStringLiteral("^(?:\\[([^\\]]+)\\]|([^:\\[\\]]+)):(\\d{1,5})$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return false;
    }
    const QString address = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    // At most five digits, so toInt cannot overflow; 99999 gets this far and falls to the range
    // check.
    const int port = match.captured(3).toInt();
    SocketAddress parsed;
    // Brackets around an IPv6 address only, and an IPv6 address only in brackets.
    if (!SocketAddress::parse(address.toStdString(), parsed) || port < 1 || port > 65535 ||
        (parsed.family() == AF_INET6) != match.captured(2).isEmpty()) {
        return false;
    }
    parsed.setPort(port);
    where = parsed;
    return true;
}

bool AllowedListener::openSocket(const SocketAddress &where, UniqueFd &listener, QString &error)
{
    UniqueFd socket;
    // Each step runs only while code is 0, so step and code name the first failure; listener is
    // written only once all have succeeded.
    int code = SocketOps::createTcpSocket(socket, where.family());
    const char *step = "create a socket";
    if (code == 0 && (code = SocketOps::allowAddressReuse(socket.get())) != 0) {
        step = "set its options";
    }
    // Has to come before bind, after which the choice is fixed; it lets a listener on :: take IPv4
    // peers too.
    if (code == 0 && where.family() == AF_INET6 && where.isUnspecified() &&
        (code = SocketOps::acceptBothFamilies(socket.get())) != 0) {
        step = "set its options";
    }
    if (code == 0 && (code = SocketOps::bindAddress(socket.get(), where)) != 0) {
        step = "bind";
    }
    if (code == 0 && (code = SocketOps::listenForConnections(socket.get())) != 0) {
        step = "listen";
    }
    // acceptWaiting accepts until EAGAIN; on a blocking socket that last accept would hold up the
    // engine's loop.
    if (code == 0 && (code = SocketOps::makeNonBlocking(socket.get())) != 0) {
        step = "set its options";
    }
    if (code) {
        error = QStringLiteral("cannot listen on %1: %2 failed with error %3")
                    .arg(QString::fromStdString(where.text()), QLatin1String(step))
                    .arg(code);
        return false;
    }
    listener = std::move(socket);
    return true;
}

void AllowedListener::listenOn(UniqueFd listener)
{
    // Takes the watch off the old descriptor and drops a pending retry before the assignment below
    // replaces the socket.
    close();
    m_listener = std::move(listener);
    m_readable =
        SocketWatch(m_listener.get(), QSocketNotifier::Read, this, [this] { acceptWaiting(); });
}

void AllowedListener::close()
{
    m_nextTurn.stop();
    m_readable.release(); // lets go of the descriptor before it is closed
    m_listener.reset();
    m_failureTold = false;
}

int AllowedListener::port() const
{
    int port = 0;
    if (m_listener.isOpen()) {
        SocketOps::localPort(m_listener.get(), port);
    }
    return port;
}

void AllowedListener::acceptWaiting()
{
    if (!m_listener.isOpen()) {
        return;
    }
    for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
        UniqueFd connection;
        const int code = SocketOps::acceptConnection(m_listener.get(), connection);
        if (code == EAGAIN) {
            // The queue is empty: a full turn or a failure may have switched the watch off, and no
            // timer is started here to come back.
            m_readable.setEnabled(true);
            return;
        }
        if (code == ECONNABORTED) {
            continue; // the peer gave up before it was accepted
        }
        if (code) {
            // The connection goes on waiting: the listener is not watched, or it would wake the
            // loop without end, and is tried again a while later.
            m_readable.setEnabled(false);
            m_nextTurn.start(m_times.acceptRetry);
            if (!m_failureTold) {
                m_failureTold = true;
                emit acceptFailed(code);
            }
            return;
        }
        m_failureTold = false;
        SocketAddress peer;
        if (SocketOps::peerAddress(connection.get(), peer) != 0) {
            refuse(connection, QString(), QStringLiteral("gone"));
            continue;
        }
        const QString peerText = QString::fromStdString(peer.text());
        // An IPv4 peer of a listener on :: comes as ::ffff:a.b.c.d, and is allowed as a.b.c.d.
        if (!m_allow.allows(peer.ipv6())) {
            refuse(connection, peerText, QStringLiteral("not allowed"));
            continue;
        }
        // Asked anew for each connection, since the one handed over just before may have taken the
        // last place.
        if (!m_hasRoom()) {
            refuse(connection, peerText, QStringLiteral("full"));
            continue;
        }
        // Taken last, so that a connection refused for another reason never uses up a share.
        DescriptorReserve::OutsiderShare share = DescriptorReserve::OutsiderShare::take();
        if (!share) {
            refuse(connection, peerText, QStringLiteral("no descriptor to spare"));
            continue;
        }
        m_take(Arrival{std::move(connection), std::move(share), peerText});
        if (!m_listener.isOpen()) {
            return; // the owner closed it
        }
    }
    // More may wait: the loop's other work comes first.
    m_readable.setEnabled(false);
    // If exactly 64 were waiting, the extra turn finds EAGAIN and switches the watch back on.
    m_nextTurn.start(std::chrono::milliseconds(0));
}

void AllowedListener::refuse(UniqueFd &connection, const QString &peer, const QString &why)
{
    connection.reset();
    ++m_refused;
    emit refused(peer, why);
}
