/*
 * Serves each board that connects in as a guest slot of the relay core and keeps the figures of
 * those connected and those lately gone. A connection comes from the door's own listener through
 * take, or straight to admit from a door of another kind; admit records the client and has its
 * slot adopt the board. A client goes when its slot's link state falls to None or when the growing
 * journal leaves it too far behind, and both ways end in remove. close drops all clients at once,
 * without remove's records and signals.
 */
#include "engine/BoardDoor.h"

#include "boards/ClientBoard.h"
#include "engine/RelayCore.h"

#include <cerrno>
#include <memory>

BoardDoor::BoardDoor(const QString &name, RelayCore &core, const RelayTimes &times, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_core(core)
    , m_times(times)
    , m_listener(
          times, [this](AllowedListener::Arrival arrival) { take(std::move(arrival)); },
          [this] { return hasRoom(); }, this)
{
    connect(&m_listener, &AllowedListener::refused, this, &BoardDoor::noteRefused);
    connect(&m_listener, &AllowedListener::acceptFailed, this, &BoardDoor::acceptFailed);
    connect(&m_core, &RelayCore::journalChanged, this, &BoardDoor::onJournalChanged);
}

BoardDoor::~BoardDoor()
{
    close();
}

void BoardDoor::open(UniqueFd listener, const QString &place)
{
    m_listener.listenOn(std::move(listener));
    m_place = place;
}

void BoardDoor::close()
{
    // A place given by setPlace stays: only the door's own listener has its place cleared here.
    if (m_listener.isListening()) {
        m_listener.close();
        m_place.clear();
    }
    for (const auto &[id, client] : m_clients) {
        // Read before removeGuest, after which the slot is no longer the door's to use.
        m_totals.bytesSent += client.slot->figures().bytesSent;
        m_core.removeGuest(client.slot);
    }
    m_clients.clear();
}

// The allow-list is kept twice: the listener checks its own copy, allows() answers other doors
// from m_allow. A lower limit cuts nobody, it only refuses newcomers until enough have left. The
// behind limit is read at each journal change, so a new one applies to clients already connected
// as well.
void BoardDoor::setGuards(const AddressAllowList &allow, int limit, std::int64_t behindLimitBytes,
                          const ReplayPolicy &replay)
{
    m_listener.setAllow(allow);
    m_allow = allow;
    m_limit = limit;
    m_behindLimit = behindLimitBytes;
    m_replay = replay;
}

void BoardDoor::take(AllowedListener::Arrival arrival)
{
    // Copied first, as the move below empties arrival.
    const QString peer = arrival.peer;
    // A maker is copied; the connection in it is handed on once.
    auto held = std::make_shared<AllowedListener::Arrival>(std::move(arrival));
    admit(peer, [held](const BoardServices &services, QObject *parent) -> BoardLink * {
        return new ClientBoard(std::move(held->connection), std::move(held->share), held->peer,
                               services, parent);
    });
}

void BoardDoor::admit(const QString &peer, const ScoreboardSlot::BoardMaker &make)
{
    // Ids rise and are not reused, so the map stays in order of arrival and a late queued call
    // cannot hit a newer client.
    const std::uint64_t id = m_nextId++;
    ScoreboardSlot *slot = m_core.addGuest();
    m_clients.emplace(id, Client{slot, peer, m_times.wallTime()});
    ++m_totals.accepted;
    // Connected before adopt, so that a link that ends during it is noticed too.
    connect(slot, &ScoreboardSlot::linkStateChanged, this,
            [this, id](ScoreboardSlot::LinkState state) {
                if (state == ScoreboardSlot::LinkState::None) {
                    onSlotEnded(id);
                }
            });
    emit clientJoined(peer);
    slot->adopt(BoardTarget{peer, 0, {}, m_replay}, make);
}

void BoardDoor::noteRefused(const QString &peer, const QString &why)
{
    ++m_totals.refused;
    emit clientRefused(peer, why);
}

void BoardDoor::onJournalChanged()
{
    if (m_behindLimit == 0) {
        return;
    }
    const std::int64_t end = m_core.journal().endOffset();
    // Collected first, because remove erases from m_clients and would break the loop over it. With
    // a limit of 1048576 bytes, an end of 5000000 and a position of 3900000 leave 1100000 behind,
    // which is cut; exactly the limit is not.
    std::vector<std::uint64_t> behind;
    for (const auto &[id, client] : m_clients) {
        const ScoreboardSlot::State state = client.slot->state();
        if ((state == ScoreboardSlot::State::Replaying || state == ScoreboardSlot::State::Live) &&
            end - client.slot->position() > m_behindLimit) {
            behind.push_back(id);
        }
    }
    for (const std::uint64_t id : behind) {
        remove(id, End::BehindLimit);
    }
}

// Runs inside the slot's own signal, so removing the slot has to wait for the queue. The client is
// looked up again by id then, as close or the behind limit may have removed it meanwhile. The
// slot's last error code picks the reason; a code not listed counts as having left, with no cut
// text.
void BoardDoor::onSlotEnded(std::uint64_t id)
{
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            const auto found = m_clients.find(id);
            if (found == m_clients.end()) {
                return;
            }
            switch (found->second.slot->figures().lastErrorCode) {
            case ENOBUFS:
                remove(id, End::JournalLimit);
                break;
            case ETIMEDOUT:
                remove(id, End::Stalled);
                break;
            case EPROTO:
                remove(id, End::Misbehaved);
                break;
            default:
                remove(id, End::Left);
                break;
            }
        },
        Qt::QueuedConnection);
}

void BoardDoor::remove(std::uint64_t id, End end)
{
    const auto found = m_clients.find(id);
    if (found == m_clients.end()) {
        return;
    }
    // Taken while the slot still exists; cut stays empty unless a case below fills it, which is
    // how a client that left is told apart.
    ClientFigures gone = figuresOf(found->second);
    gone.endedAt = m_times.wallTime();
    switch (end) {
    case End::Left:
        ++m_totals.left;
        break;
    case End::JournalLimit:
        ++m_totals.cutJournalLimit;
        gone.cut = QStringLiteral("behind more than the journal keeps");
        break;
    case End::BehindLimit:
        ++m_totals.cutBehindLimit;
        // Whole MiB, rounded down: 3145728 bytes show as 3.
        gone.cut = QStringLiteral("behind more than BoardBehindLimitMiB (%1 MiB)")
                       .arg(m_behindLimit / (1024 * 1024));
        break;
    case End::Misbehaved:
        ++m_totals.cutMisbehaved;
        gone.cut = found->second.slot->figures().lastError;
        break;
    case End::Stalled:
        ++m_totals.cutStalled;
        gone.cut = QStringLiteral("took nothing for %1 s")
                       .arg(static_cast<double>(m_times.stallTimeout.count()) / 1000.0);
        break;
    }
    // Moves the client's bytes from its slot into the stored sum, so totals() does not drop when
    // it goes.
    m_totals.bytesSent += found->second.slot->figures().bytesSent;
    m_core.removeGuest(found->second.slot);
    m_clients.erase(found);
    m_gone.push_back(gone);
    if (m_gone.size() > kGoneShown) {
        m_gone.pop_front();
    }
    // Emitted last, from the local copy, so that a receiver finds the client already out of the
    // door's lists and counts.
    emit clientGone(gone.peer, gone.cut);
}

ClientFigures BoardDoor::figuresOf(const Client &client) const
{
    ClientFigures figures;
    figures.peer = client.peer;
    figures.since = client.since;
    figures.bytesSent = client.slot->figures().bytesSent;
    // How old the next byte it is to be sent is, as its slot last saw it.
    figures.secondsBehind = client.slot->figures().secondsBehind;
    return figures;
}

std::vector<ClientFigures> BoardDoor::clients() const
{
    std::vector<ClientFigures> all;
    all.reserve(m_clients.size() + m_gone.size());
    for (const auto &[id, client] : m_clients) {
        all.push_back(figuresOf(client));
    }
    all.insert(all.end(), m_gone.begin(), m_gone.end());
    return all;
}

DoorTotals BoardDoor::totals() const
{
    // Summed on a copy: m_totals holds the bytes of gone clients alone, and adding live ones to it
    // would count them again at the next call.
    DoorTotals totals = m_totals;
    for (const auto &[id, client] : m_clients) {
        totals.bytesSent += client.slot->figures().bytesSent;
    }
    return totals;
}
