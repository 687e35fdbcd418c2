#pragma once

#include "boards/SocketWatch.h"
#include "engine/EngineTimer.h"
#include "engine/RelayTimes.h"
#include "net/AddressAllowList.h"
#include "net/DescriptorReserve.h"
#include "net/SocketAddress.h"
#include "net/UniqueFd.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

// A listening socket on the engine's loop for strangers that are to be served (boards that
// connect in): each waiting connection is accepted and turned away when its address is not on
// the allow-list, when its owner has no room for it, or when it would take a descriptor kept
// for the relay's own needs (DescriptorReserve); any other is handed to the owner with its
// descriptor's share. A flood of connections costs a bounded number of accepts per turn of the
// loop, so that the relay's other work goes on between them. Engine thread only.
class AllowedListener : public QObject
{
    Q_OBJECT

public:
    // A connection that was let in.
    struct Arrival
    {
        UniqueFd connection;                    // non-blocking
        DescriptorReserve::OutsiderShare share; // its descriptor, counted among strangers'
        QString peer;                           // "a.b.c.d:port" or "[2001:db8::1]:port"
    };
    using Taker = std::function<void(Arrival arrival)>;
    using Room = std::function<bool()>;

    // Connections accepted at most on one turn of the loop.
    static constexpr int kAcceptsPerTurn = 64;

    // take is handed each connection let in while hasRoom() says there is room. times outlives
    // the listener.
    AllowedListener(const RelayTimes &times, Taker take, Room hasRoom, QObject *parent = nullptr);

    // Reads "ADDR:PORT": an IPv4 address, or an IPv6 one in brackets ("[::]:4100"), and a port
    // from 1 to 65535. False for anything else.
    static bool parsePlace(const QString &text, SocketAddress &where);
    // A listening, non-blocking socket at where; false, with why in error.
    static bool openSocket(const SocketAddress &where, UniqueFd &listener, QString &error);

    // Listens on listener (openSocket's) from now on, instead of any earlier one.
    void listenOn(UniqueFd listener);
    // Closes the listening socket; a connection still waiting there goes with it.
    void close();
    bool isListening() const { return m_listener.isOpen(); }
    // The port it is bound to; 0 while closed.
    int port() const;

    // Who may connect: nobody unless set.
    void setAllow(const AddressAllowList &allow) { m_allow = allow; }
    // Connections turned away since the listener was made.
    std::int64_t refusedCount() const { return m_refused; }

signals:
    // A connection from peer (empty when it was gone before its address could be read) was
    // turned away; why: "not allowed", "full" or "no descriptor to spare".
    void refused(const QString &peer, const QString &why);
    // Accepting failed with errno code (descriptors ran out, say); the waiting connections are
    // tried again a while later. Told once until an accept succeeds again.
    void acceptFailed(int code);

private:
    // Accepts what waits, up to kAcceptsPerTurn; the rest on the next turn.
    void acceptWaiting();
    void refuse(UniqueFd &connection, const QString &peer, const QString &why);

    const RelayTimes &m_times;
    const Taker m_take;
    const Room m_hasRoom;
    UniqueFd m_listener;    // while listening
    SocketWatch m_readable; // wakes acceptWaiting while listening
    EngineTimer m_nextTurn; // single-shot: goes on accepting after a full turn, or a failure
    AddressAllowList m_allow = AddressAllowList::nobody();
    bool m_failureTold = false; // acceptFailed was emitted; reset by an accept
    std::int64_t m_refused = 0; // connections turned away
};
