/*
 * Tells a scoreboard's transport from its address prefix, words the address for display and checks
 * its target. The prefixes are matched in split alone; place calls it, while check works on the
 * fields that split filled in.
 */
#include "engine/ScoreboardAddress.h"

#include "net/SocketAddress.h"
#include "net/SocketOps.h"

#include <sys/socket.h>

namespace {

const QString kSerialPrefix = QStringLiteral("serial:");
const QString kUdpPrefix = QStringLiteral("udp:");

} // namespace

ScoreboardAddress ScoreboardAddress::split(const QString &address)
{
    if (address.startsWith(kSerialPrefix, Qt::CaseInsensitive)) {
        return {Transport::Serial, address.mid(kSerialPrefix.size()).trimmed()};
    }
    if (address.startsWith(kUdpPrefix, Qt::CaseInsensitive)) {
        return {Transport::Udp, address.mid(kUdpPrefix.size()).trimmed()};
    }
    return {Transport::Tcp, address};
}

QString ScoreboardAddress::place(const QString &address, int port)
{
    switch (split(address).transport) {
    case Transport::Serial:
        // The address goes out as given, prefix included, and port is ignored.
        return address;
    case Transport::Udp:
        return QStringLiteral("%1:%2").arg(address).arg(port);
    case Transport::Tcp:
        break;
    }
    return QString::fromStdString(hostAndPort(address.toStdString(), port));
}

QString ScoreboardAddress::transportName(Transport transport)
{
    switch (transport) {
    case Transport::Serial:
        return QStringLiteral("serial");
    case Transport::Udp:
        return QStringLiteral("udp");
    case Transport::Tcp:
        break;
    }
    return QStringLiteral("tcp");
}

bool ScoreboardAddress::check(QString &reason) const
{
    switch (transport) {
    case Transport::Tcp:
        return true;
    case Transport::Serial:
        // Only a terminal opens as a serial line: any other file fails at its settings.
        if (!target.startsWith(u'/') || target.size() > kMaxDeviceLength ||
            target.contains(QChar(0))) {
            reason = QStringLiteral("not the absolute path of a serial device, such as "
                                    "serial:/dev/ttyUSB0");
            return false;
        }
        return true;
    case Transport::Udp: {
        SocketAddress address;
        // The order matters: family and address are looked at only once parse has succeeded, and
        // ipv4() only once the family is AF_INET.
        if (!SocketAddress::parse(target.toStdString(), address) || address.family() != AF_INET ||
            address.isUnspecified() || SocketOps::isBroadcastAddress(address.ipv4())) {
            reason = QStringLiteral("not a unicast or multicast IPv4 address, such as "
                                    "udp:239.1.2.3 or udp:192.168.1.40");
            return false;
        }
        return true;
    }
    }
    // Reached only by a transport outside the enum; reason is left as it was.
    return false;
}
