#pragma once

#include "boards/SocketWatch.h"
#include "net/SocketAddress.h"
#include "net/UniqueFd.h"

#include <QObject>
#include <QString>

#include <set>

// Whether this machine holds one address (ActiveWhileHolding), from the kernel's own word:
// a netlink socket watched on the engine's loop hears every address added and removed, and a
// dump at the start (and after the kernel lost changes) tells what is there, so that nothing is
// ever polled. Engine thread only.
class AddressWatch : public QObject
{
    Q_OBJECT

public:
    explicit AddressWatch(const SocketAddress &address, QObject *parent = nullptr);

    // Opens the socket and asks what is there; false, with why in error, when it cannot.
    bool start(QString &error);
    // The first dump has been answered: holds() says what is.
    bool isKnown() const { return m_bKnown; }
    // An interface holds the address now.
    bool holds() const { return !m_interfaces.empty(); }
    const SocketAddress &address() const { return m_address; }

signals:
    // Once when it is first known, then at each change.
    void holdingChanged(bool holds);

private:
    void onReadable();
    void askDump();

    SocketAddress m_address;
    UniqueFd m_socket;
    SocketWatch m_readable;
    std::set<int> m_interfaces; // the indexes of the interfaces that hold it
    std::set<int> m_dumped;     // what the dump under way found so far
    bool m_bDumping = false;
    bool m_bKnown = false;
    unsigned m_sequence = 0;
};
