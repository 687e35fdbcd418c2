#pragma once

#include "engine/AllowedListener.h"
#include "engine/RelayTimes.h"
#include "engine/ScoreboardSlot.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

class RelayCore;

// What the status shows of one board that connected in.
struct ClientFigures
{
    QString peer;               // "a.b.c.d:port"
    QDateTime since;            // when it connected (UTC)
    std::int64_t bytesSent = 0; // what its connection took
    double secondsBehind = 0;   // how old the next byte it is to be sent is; 0 once it has all
    QString cut;                // why it was cut; empty for one still connected or that left
    QDateTime endedAt;          // when it went (UTC); null while connected
};

// What the door has done over the relay's life.
struct DoorTotals
{
    std::int64_t accepted = 0;
    std::int64_t refused = 0;
    std::int64_t cutJournalLimit = 0; // behind more than the journal keeps
    std::int64_t cutBehindLimit = 0;  // behind more than the door's own limit
    std::int64_t cutStalled = 0;      // took nothing for the stall time
    // Broke what its door allows (EPROTO from its board: a WebSocket's oversized frame, a flood)
    std::int64_t cutMisbehaved = 0;
    std::int64_t left = 0;      // closed their connection themselves
    std::int64_t bytesSent = 0; // taken by every client, those gone too
};

// The door through which boards connect in (BoardListen): a listener for the allowed addresses,
// and for each connection a slot of the relay core's own (RelayCore::addGuest) whose board is a
// ClientBoard: one more reader of the journal, which gets the whole run and then the live
// stream, each at its own pace. A client further behind than the journal keeps or than the
// door's own limit, or that takes nothing for the stall time, is cut with a line in the log;
// one that closes its end goes. At most a set number are served at once. Engine thread only.
class BoardDoor : public QObject
{
    Q_OBJECT

public:
    // Default of the most clients at once.
    static constexpr int kDefaultLimit = 64;
    // Clients that went, kept for the status.
    static constexpr int kGoneShown = 16;

    // core and times outlive the door. name: how the log names its clients ("board",
    // "WebSocket board").
    BoardDoor(const QString &name, RelayCore &core, const RelayTimes &times,
              QObject *parent = nullptr);

    const QString &name() const { return m_name; }
    ~BoardDoor() override;

    // Serves from listener (AllowedListener::openSocket's) at place, as the settings write it;
    // any earlier listener closes, the clients it let in stay.
    void open(UniqueFd listener, const QString &place);
    // Closes every client, and the listener if it has one.
    void close();
    // Who may connect (nobody unless set), the most at once, the most bytes a client may be
    // behind (0: what the journal keeps alone), and how much of the past each is sent when it
    // connects; for the clients that connect from now on.
    void setGuards(const AddressAllowList &allow, int limit, std::int64_t behindLimitBytes,
                   const ReplayPolicy &replay);

    // Serves a connection that a door of another kind let in (a WebSocket), from peer, whose
    // board make gives; the door's allow-list and limit are that door's to have asked first
    // (hasRoom(), allows()).
    void admit(const QString &peer, const ScoreboardSlot::BoardMaker &make);
    bool hasRoom() const { return clientCount() < m_limit; }
    bool allows(const in6_addr &address) const { return m_allow.allows(address); }
    // Counts a connection that such a door turned away, and tells it.
    void noteRefused(const QString &peer, const QString &why);
    // Where such a door listens, for the status; empty while it does not.
    void setPlace(const QString &place) { m_place = place; }

    bool isOpen() const { return m_listener.isListening() || !m_place.isEmpty(); }
    // Where it listens, as the settings wrote it; empty while closed.
    const QString &place() const { return m_place; }
    int port() const { return m_listener.port(); }
    int clientCount() const { return static_cast<int>(m_clients.size()); }
    // The clients connected now, oldest first, then those that went lately, oldest first.
    std::vector<ClientFigures> clients() const;
    // Over the relay's life; the bytes of the clients connected now too.
    DoorTotals totals() const;

signals:
    void clientJoined(const QString &peer);
    // peer is cut (why), or left (why empty).
    void clientGone(const QString &peer, const QString &why);
    void clientRefused(const QString &peer, const QString &why);
    // Accepting failed with errno code; told once until an accept succeeds again.
    void acceptFailed(int code);

private:
    struct Client
    {
        ScoreboardSlot *slot; // the core's guest
        QString peer;
        QDateTime since; // UTC
    };

    // Why a client goes.
    enum class End { Left, JournalLimit, BehindLimit, Stalled, Misbehaved };

    void take(AllowedListener::Arrival arrival);
    // The journal grew: cuts the clients behind the door's limit.
    void onJournalChanged();
    // Client id's slot went down: it goes, on the next turn of the loop, outside the core's
    // own calls.
    void onSlotEnded(std::uint64_t id);
    void remove(std::uint64_t id, End end);
    // Client's figures as of now.
    ClientFigures figuresOf(const Client &client) const;

    const QString m_name;
    RelayCore &m_core;
    const RelayTimes &m_times;
    AllowedListener m_listener;
    QString m_place;
    int m_limit = kDefaultLimit;
    std::int64_t m_behindLimit = 0;                        // bytes; 0: none of its own
    ReplayPolicy m_replay = ReplayPolicy::run();           // what a client is sent of the past
    AddressAllowList m_allow = AddressAllowList::nobody(); // who may connect
    std::uint64_t m_nextId = 0;                            // the next client's key
    std::map<std::uint64_t, Client> m_clients;             // by arrival
    std::deque<ClientFigures> m_gone;                      // the last kGoneShown that went
    DoorTotals m_totals; // the bytes of the clients that went alone
};
