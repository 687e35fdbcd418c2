#pragma once

#include "bridge/LogThrottle.h"
#include "bridge/RedisTls.h"
#include "engine/AllowedListener.h"
#include "engine/EngineTimer.h"
#include "net/AddressAllowList.h"
#include "net/DescriptorReserve.h"
#include "net/SocketAddress.h"
#include "standby/FollowerLink.h"
#include "standby/FollowerTransport.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RelayEngine;

// The follower port of an active relay (FollowerListen): standbys from the allow-list
// (FollowerAllow; nobody unless set) connect, greet (FollowerProtocol), and each becomes a
// FollowerLink that sends it the run from where it stands. A connection is refused, with a log
// line and without a byte of the journal, when its address is not allowed, when it would take a
// descriptor kept for the relay's own needs (DescriptorReserve), when too many wait or follow,
// when its greeting is not one, is of another version, names an offset beyond the run, or is
// not whole within the greeting's time. With TLS (setTls) every connection is a TLS session
// first, whose handshake the greeting's time bounds too: a standby that does not speak TLS, or
// shows no certificate that the authorities signed, is refused before it greets. Engine thread
// only.
class FollowerServer : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    // Standbys that follow at once, and connections that may wait for their greeting.
    static constexpr int kMaxFollowers = 8;
    static constexpr int kMaxGreetings = 32;

    // What the status tells of one standby.
    struct FollowerFigures
    {
        QString peer;
        std::uint64_t run = 0;     // the run it is sent
        std::int64_t offset = 0;   // where it stands in it
        std::int64_t lagBytes = 0; // what it has yet to be sent
        Clock::duration lagTime{}; // how long it has been behind
    };

    // engine: whose journal is served; it outlives the server.
    explicit FollowerServer(RelayEngine &engine, QObject *parent = nullptr);
    ~FollowerServer() override;

    // Listens at where from now on, instead of any earlier place; false, with why in error, and
    // the earlier place kept, when it cannot.
    bool listen(const SocketAddress &where, QString &error);
    // Closes the port and every link to a standby.
    void close();
    bool isListening() const { return m_door.isListening(); }
    // The port it is bound to; 0 while closed.
    int port() const { return m_door.port(); }
    void setAllow(const AddressAllowList &allow) { m_door.setAllow(allow); }
    // TLS for the connections accepted from now on: the relay's certificate and key, and the
    // authorities that must have signed a standby's; none: plain TCP. The links that follow
    // already keep theirs.
    void setTls(std::optional<RedisTls> tls) { m_tls = std::move(tls); }
    bool usesTls() const { return m_tls.has_value(); }
    // Serves standbys (the active relay), or refuses them, closing every link (a standby: its
    // journal is another relay's, which the standbys are to follow themselves).
    void setServing(bool serving);
    bool isServing() const { return m_bServing; }

    std::vector<FollowerFigures> followers() const;
    // Connections turned away since the server was made.
    std::int64_t refusedCount() const { return m_door.refusedCount() + m_refused; }

signals:
    // A line for the log.
    void reported(QtMsgType type, const QString &text);

private:
    // A connection that has yet to greet.
    struct Greeting
    {
        std::unique_ptr<FollowerTransport> transport;
        DescriptorReserve::OutsiderShare share;
        QString peer;
        std::string got;         // the greeting's bytes so far
        Clock::time_point until; // refused if not whole by then
    };

    // Holds a connection that the door let in until it greets.
    void takeArrival(AllowedListener::Arrival arrival);
    void onGreetingReadable(std::list<Greeting>::iterator greeting);
    // Makes the greeted connection a link, or refuses it.
    void admit(std::list<Greeting>::iterator greeting, std::uint64_t run, std::uint64_t offset);
    // Closes transport, counted and logged; a refusal frame with the reason first when told.
    void refuse(FollowerTransport &transport, const QString &peer, const QString &kind,
                const QString &why, bool told = false);
    void expireGreetings();
    void tickFollowers();
    void pumpFollowers();
    // Destroys the links that have ended, outside their own calls.
    void sweepLinks();
    void report(QtMsgType type, const QString &kind, const QString &text);

    RelayEngine &m_engine;
    AllowedListener m_door;          // the port: who may connect, and descriptors as outsiders'
    std::list<Greeting> m_greetings; // oldest first
    std::list<std::unique_ptr<FollowerLink>> m_links; // the standbys that follow
    EngineTimer m_greetingTimer;                      // runs expireGreetings while any wait
    EngineTimer m_tickTimer;                          // runs tickFollowers while any follow
    bool m_bSweepQueued = false;
    bool m_bServing = true;        // standbys are served; false at a relay that follows itself
    std::int64_t m_refused = 0;    // past the door: at the greeting or for want of room
    LogThrottle m_throttle;        // refusals that repeat: one line a minute of each kind
    std::optional<RedisTls> m_tls; // TLS for connections from now on; none: plain TCP
};
