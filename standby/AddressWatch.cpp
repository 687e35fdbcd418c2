/*
 * Tracks through netlink which interfaces hold one address, and signals when the answer changes.
 * start() opens the socket and asks for a dump, whose answer and the later changes both arrive in
 * onReadable(). Nothing is signalled until a dump has completed, because until then an empty set
 * may only mean that nothing was heard yet.
 */
#include "standby/AddressWatch.h"

#include "net/NetlinkAddresses.h"

#include <cerrno>
#include <cstring>

AddressWatch::AddressWatch(const SocketAddress &address, QObject *parent)
    : QObject(parent)
    , m_address(address.unmapped())
{
    // Only the address counts here, so the port is cleared before changes are compared with it.
    m_address.setPort(0);
}

bool AddressWatch::start(QString &error)
{
    const int code = NetlinkAddresses::open(m_socket);
    if (code) {
        error = QStringLiteral("cannot watch the addresses (netlink): %1")
                    .arg(QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    m_readable = SocketWatch(m_socket.get(), QSocketNotifier::Read, this, [this] { onReadable(); });
    askDump();
    return true;
}

void AddressWatch::askDump()
{
    m_bDumping = NetlinkAddresses::dump(m_socket.get(), ++m_sequence) == 0;
    m_dumped.clear();
}

void AddressWatch::onReadable()
{
    // Compared again after the loop, so an address removed and added back within one run of reads
    // signals nothing.
    const bool held = holds();
    const bool wasKnown = m_bKnown;
    // Large enough for the kernel's biggest message batch (its page size, 8 KiB at most).
    char buffer[32768];
    for (;;) {
        const long got = NetlinkAddresses::receive(m_socket.get(), buffer, sizeof buffer);
        if (got == -ENOBUFS) {
            askDump(); // changes were lost: ask again what is there
            continue;
        }
        if (got <= 0) {
            break;
        }
        const NetlinkAddresses::Read read =
            NetlinkAddresses::parse(buffer, static_cast<std::size_t>(got));
        for (const NetlinkAddresses::Change &change : read.changes) {
            if (!(change.address == m_address)) {
                continue;
            }
            if (change.added) {
                m_interfaces.insert(change.interfaceIndex);
                if (m_bDumping) {
                    m_dumped.insert(change.interfaceIndex);
                }
            } else {
                m_interfaces.erase(change.interfaceIndex);
                m_dumped.erase(change.interfaceIndex);
            }
        }
        if (m_bDumping && (read.dumpDone || read.failed)) {
            m_bDumping = false;
            if (read.dumpDone) {
                // The dump replaces the set, which drops interfaces whose removal was lost: {2, 3}
                // with a dump that found 3 becomes {3}.
                m_interfaces = m_dumped;
                m_bKnown = true;
            }
        }
    }
    if (m_bKnown && (!wasKnown || held != holds())) {
        emit holdingChanged(holds());
    }
}
