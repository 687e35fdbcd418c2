/*
 * Puts the relay's parts behind one set of commands and passes their signals on as its own. Bytes
 * from a source go into m_core, whose journal feeds the scoreboard slots; m_listener supplies
 * m_source with its connection, and two doors take in boards that connect by themselves. Apply is
 * the main entry: it opens sockets, sets the guards, starts the server if it is stopped, and links
 * the slots last. Nearly every command reads or sets m_bRunning, because slots are linked only
 * while the server runs.
 */
#include "engine/RelayEngine.h"

#include "boards/BoardKinds.h"

#include <algorithm>

// The parts are built in the order the header declares them: m_times before all that are given it,
// m_core before the source and doors that feed on it, m_source before m_listener. Moving a member
// in the header would hand out a reference to something not yet built.
RelayEngine::RelayEngine(int slotCount, QObject *parent, std::unique_ptr<PacketJournal> journal)
    : QObject(parent)
    , m_core(slotCount, std::move(journal), m_times, this)
    , m_source(m_core, m_times, this)
    , m_listener(m_source, m_core, m_times, this)
    , m_door(QStringLiteral("board"), m_core, m_times, this)
    , m_webDoor(QStringLiteral("WebSocket board"), m_core, m_times, this)
{
    // Queued connections need these types registered, and observers are meant to connect queued.
    qRegisterMetaType<RelayFailure>();
    qRegisterMetaType<RelayEngine::LinkState>();
    ConnectParts();
}

RelayEngine::~RelayEngine()
{
    Shutdown();
}

void RelayEngine::ConnectParts()
{
    // A slot's own signals do not say which slot sent them, so each lambda keeps its index by
    // value. The failures pass straight through, since RelayFailure has a slot field. Running this
    // twice would double every signal.
    for (int i = 0; i < m_core.slotCount(); ++i) {
        ScoreboardSlot *slot = &m_core.slot(i);
        connect(slot, &ScoreboardSlot::linkStateChanged, this,
                [this, i](LinkState state) { emit linkStateChanged(i, state); });
        connect(slot, &ScoreboardSlot::failed, this, &RelayEngine::failed);
        connect(slot, &ScoreboardSlot::connecting, this,
                [this, i](const QString &address, int port, bool relink) {
                    emit linkConnecting(i, address, port, relink);
                });
        connect(slot, &ScoreboardSlot::established, this,
                [this, i](qint64 replayed, qint64 milliseconds, qint64 connectMilliseconds) {
                    emit linkEstablished(i, replayed, milliseconds, connectMilliseconds);
                });
        connect(slot, &ScoreboardSlot::died, this,
                [this, i](int code, bool relinking, const QString &why) {
                    emit linkDied(i, code, relinking, why);
                });
        connect(slot, &ScoreboardSlot::unlinked, this, [this, i] { emit linkUnlinked(i); });
        connect(slot, &ScoreboardSlot::drainCut, this, [this, i] { emit drainCut(i); });
    }
    connect(&m_core, &RelayCore::journalChanged, this, &RelayEngine::journalChanged);
    connect(&m_core, &RelayCore::journalFull, this, &RelayEngine::journalFull);
    connect(&m_core, &RelayCore::failed, this, &RelayEngine::failed);
    connect(&m_core, &RelayCore::sourceHeldBack, this, &RelayEngine::sourceHeldBack);

    // Taken from the core rather than from m_source, so that it speaks for a source of any kind.
    // The loss of a TCP source goes to OnSourceLost instead, which decides whether the server
    // survives it.
    connect(&m_core, &RelayCore::sourceConnectedChanged, this, &RelayEngine::sourceStateChanged);
    connect(&m_source, &TcpSource::lost, this, &RelayEngine::OnSourceLost);

    connect(&m_listener, &SourceListener::failed, this, &RelayEngine::failed);
    connect(&m_listener, &SourceListener::sourceAccepted, this, &RelayEngine::sourceAccepted);
    connect(&m_listener, &SourceListener::sourceClosed, this, &RelayEngine::sourceClosed);
    connect(&m_listener, &SourceListener::sourceRefused, this, &RelayEngine::sourceRefused);
    connect(&m_listener, &SourceListener::descriptorsExhausted, this,
            &RelayEngine::descriptorsExhausted);
    for (BoardDoor *door : {&m_door, &m_webDoor}) {
        const QString name = door->name();
        connect(door, &BoardDoor::clientJoined, this,
                [this, name](const QString &peer) { emit boardClientJoined(name, peer); });
        connect(door, &BoardDoor::clientGone, this,
                [this, name](const QString &peer, const QString &why) {
                    emit boardClientGone(name, peer, why);
                });
        connect(door, &BoardDoor::clientRefused, this,
                [this, name](const QString &peer, const QString &why) {
                    emit boardClientRefused(name, peer, why);
                });
    }
}

bool RelayEngine::InitNetwork(QString &error)
{
    return m_listener.startWatcher(error);
}

void RelayEngine::Shutdown()
{
    if (m_bShutDown) {
        return;
    }
    // Set before anything is closed, so that a second call, such as the destructor's after an
    // explicit one, returns at once.
    m_bShutDown = true;
    m_listener.shutdown();
    m_door.close();
    m_webDoor.close();
    m_core.sourceEnded(); // a source of another kind goes with the program too
    m_core.retireLinks();
    if (m_bRunning) {
        // Ending the program ends the server: said once, for the log.
        m_bRunning = false;
        emit serverStateChanged(false);
    }
    // Retired links may still be sending what was received, so their drains are ended before the
    // journal is emptied.
    m_core.endDrains();
    m_core.journal().JournalClear();
}

bool RelayEngine::Apply(const RelayConfig &config, QString &error)
{
    const bool listen = config.source == SourceIdentity::Kind::Tcp;
    // The steps that can fail come first, so that a failure leaves everything as it was.
    UniqueFd door;
    if (!PrepareDoor(config, door, error)) {
        return false;
    }
    // The move is tried only for a running TCP server whose port or address differs; the last
    // operand does the work, and its failure is what makes the condition true. A stopped server
    // skips this and listens through OpenServer below.
    if (listen && m_bRunning && m_sourceKind == SourceIdentity::Kind::Tcp &&
        (config.port != listeningPort() || config.listenAddress != m_listener.listenAddress()) &&
        !m_listener.MoveServer(config.port, error, config.listenAddress)) {
        return false;
    }
    // Guards go in before the listener opens, so that the first connection already meets them.
    ApplyGuards(config);
    if (!m_bRunning &&
        !OpenServer(config.source, listen ? std::optional(config.port) : std::nullopt,
                    config.listenAddress, error)) {
        return false;
    }
    // When boardListen names the place already open, neither branch runs and the door is left as
    // it is.
    if (door.isOpen()) {
        m_door.open(std::move(door), config.boardListen);
    } else if (config.boardListen.isEmpty()) {
        m_door.close();
        m_webDoor.close();
    }
    // Last, because ConnectClient links nothing until m_bRunning is set.
    ApplyTargets(config.scoreboards);
    return true;
}

// Expects a server that already runs, as it never sets m_bRunning. It opens the listener directly
// because OpenServer would return early here, and on a stopped server would clear the journal that
// has to be kept.
bool RelayEngine::TakeOver(const RelayConfig &config, QString &error)
{
    UniqueFd door;
    if (!PrepareDoor(config, door, error)) {
        return false;
    }
    if (!m_listener.CreateServerSocket(config.port, error, config.listenAddress)) {
        return false;
    }
    m_sourceKind = SourceIdentity::Kind::Tcp;
    ApplyGuards(config);
    if (door.isOpen()) {
        m_door.open(std::move(door), config.boardListen);
    }
    m_core.continueRunWithNextSource();
    ApplyTargets(config.scoreboards);
    return true;
}

void RelayEngine::Fence(SourceIdentity::Kind kind)
{
    m_listener.closeAll();
    m_door.close();
    m_webDoor.close();
    m_core.sourceEnded();
    // Unlinked rather than retired as in Stop, since retiring lets a live link send what is left.
    // endDrains then ends links still draining from an earlier Stop. m_bRunning stays as it was.
    for (int i = 0; i < slotCount(); ++i) {
        UnlinkClient(i);
    }
    m_core.endDrains();
    m_sourceKind = kind;
}

// True with listener left unopened means there is nothing to change, so callers test isOpen()
// before handing it to the door.
bool RelayEngine::PrepareDoor(const RelayConfig &config, UniqueFd &listener, QString &error) const
{
    if (config.boardListen.isEmpty() || config.boardListen == m_door.place()) {
        return true;
    }
    SocketAddress where;
    if (!AllowedListener::parsePlace(config.boardListen, where)) {
        error = QStringLiteral("BoardListen=%1 is no address and port").arg(config.boardListen);
        return false;
    }
    if (!AllowedListener::openSocket(where, listener, error)) {
        error = QStringLiteral("boards that connect in: %1").arg(error);
        return false;
    }
    return true;
}

void RelayEngine::ApplyGuards(const RelayConfig &config)
{
    m_core.journal().setLimit(config.journalLimitMiB * RelayCore::kMebibyte);
    // The nearest cut of a reader bounds what one wake-up may read before it is sent.
    std::int64_t cut = config.journalLimitMiB;
    // Zero means no limit, so it must not win the minimum. Limits of 64 and 16 MiB give a cut of
    // 16; 0 and 16 give 16; 64 and 0 give 64; two zeros give 0.
    if (config.boardBehindLimitMiB > 0) {
        cut = cut == 0 ? config.boardBehindLimitMiB : std::min(cut, config.boardBehindLimitMiB);
    }
    m_source.setSmallestCut(cut * RelayCore::kMebibyte);
    m_listener.setGuards(config.sourceAllow, config.sourceTakeover);
    m_door.setGuards(config.boardAllow, config.boardLimit,
                     config.boardBehindLimitMiB * RelayCore::kMebibyte, config.boardReplay);
    m_webDoor.setGuards(config.boardAllow, config.boardLimit,
                        config.boardBehindLimitMiB * RelayCore::kMebibyte, config.boardReplay);
}

void RelayEngine::ApplyTargets(const std::vector<ScoreboardTarget> &targets)
{
    for (int i = 0; i < slotCount(); ++i) {
        const auto slot = static_cast<std::size_t>(i);
        // A list shorter than the slots is filled up with default targets: with five slots and two
        // targets, slots 2 to 4 get one each.
        const ScoreboardTarget target = slot < targets.size() ? targets[slot] : ScoreboardTarget{};
        const bool linked = linkState(i) != LinkState::None;
        BoardTarget wanted = BoardKinds::target(target.address, target.port, target.options);
        wanted.replay = target.replay;
        if (target.link && (!linked || linkTarget(i) != wanted)) {
            ConnectClient(i, wanted);
        } else if (!target.link && linked) {
            UnlinkClient(i);
        }
    }
}

bool RelayEngine::Start(int port)
{
    QString error;
    // The error text is dropped here because OpenServer has already reported it through failed.
    return OpenServer(SourceIdentity::Kind::Tcp, port, {}, error);
}

bool RelayEngine::OpenServer(SourceIdentity::Kind kind, std::optional<int> port,
                             const QString &address, QString &error)
{
    // A running server counts as success, whatever kind, port and address were asked for.
    if (m_bRunning) {
        return true;
    }
    m_sourceKind = kind;
    m_core.journal().JournalClear();
    // The first chunk of the first run finds its memory ready.
    m_core.journal().prepareAhead(m_times.journalIdleRelease);
    emit journalChanged(journalCount(), journalBytes());
    if (port && !m_listener.CreateServerSocket(*port, error, address)) {
        Report(RelayFailure::Kind::Server, QStringLiteral("Init Server (ZOLT)"), error);
        return false;
    }
    m_bRunning = true;
    emit serverStateChanged(true);
    return true;
}

void RelayEngine::Stop()
{
    if (!m_bRunning) {
        return;
    }
    // Observers are told last, when the sockets are closed and isRunning() already answers false.
    CloseAllSockets();
    m_bRunning = false;
    emit serverStateChanged(false);
}

void RelayEngine::CloseAllSockets()
{
    m_listener.closeAll();
    m_door.close();
    m_webDoor.close();
    m_core.sourceEnded(); // a source of another kind: its bytes are dropped until a Start
    m_core.retireLinks();
}

void RelayEngine::ConnectClient(int i, const BoardTarget &target)
{
    if (!m_bRunning) {
        // Without a running server the slot is closed instead of linked, so the server has to be
        // started first.
        m_core.slot(i).close();
        return;
    }
    m_core.slot(i).link(target);
}

void RelayEngine::ConnectClient(int i, const QString &address, int port)
{
    ConnectClient(i, BoardKinds::target(address, port));
}

void RelayEngine::UnlinkClient(int i)
{
    m_core.slot(i).unlink();
}

void RelayEngine::SetRelink(int i, Relink mode)
{
    m_core.slot(i).setRelink(mode);
}

void RelayEngine::OnSourceLost()
{
    // Emitted whatever follows, so observers hear of the loss even when a candidate takes over and
    // the server never stops.
    emit sourceClosed();
    // A reconnecting scoring system is often connected again before its old connection is
    // seen to close: if its new connection has spoken, it takes over at once. A silent one
    // stays a candidate until it speaks.
    if (m_listener.CheckTakeover()) {
        return;
    }
    // One that never sent a byte was no scoring system (a port scan, a probe); and a service
    // goes on listening for the scoring system's next connection.
    if (!m_source.hasSpoken() || m_bListenAfterSource) {
        return;
    }
    // Stopped before the report, so the operator reads of a server that is already down.
    Stop();
    Report(RelayFailure::Kind::SourceLost, QStringLiteral("Tresqual"),
           QStringLiteral("ZOLT stopped !!!"));
}

void RelayEngine::Report(RelayFailure::Kind kind, const QString &caption, const QString &text)
{
    // Only a Start that cannot listen leaves nothing running.
    const bool fatal = kind == RelayFailure::Kind::Server;
    // Neither failure reported here belongs to a scoreboard, hence slot -1 and no retry.
    emit failed(RelayFailure{kind, caption, text,
                             fatal ? RelayFailure::Icon::Error : RelayFailure::Icon::Warning, -1,
                             false});
}
