#include "engine/RelayEngine.h"

#include <algorithm>

RelayEngine::RelayEngine(int slotCount, QObject *parent, std::unique_ptr<PacketJournal> journal)
    : QObject(parent)
    , m_journal(journal ? std::move(journal) : std::make_unique<PacketJournal>())
{
    qRegisterMetaType<RelayFailure>();
    qRegisterMetaType<RelayEngine::LinkState>();
    MakeSlots(slotCount);
    m_rateTimer.setInterval(std::chrono::seconds(1));
    connect(&m_rateTimer, &QTimer::timeout, this, &RelayEngine::SampleRates);
    m_takeoverTimer.setSingleShot(true);
    connect(&m_takeoverTimer, &QTimer::timeout, this, &RelayEngine::CheckTakeover);
    // Memory comes back when the slowest reader leaves an old run, which no signal tells:
    // looked for often, since the source waits meanwhile.
    m_sourceHoldTimer.setInterval(std::chrono::milliseconds(5));
    connect(&m_sourceHoldTimer, &QTimer::timeout, this, &RelayEngine::ResumeHeldSource);
}

RelayEngine::~RelayEngine()
{
    Shutdown();
}

void RelayEngine::Shutdown()
{
    if (m_bShutDown) {
        return;
    }
    m_bShutDown = true;
    // The watcher reads the flag and the event: it has ended before the event goes away.
    m_bStopWatcher = true;
    if (m_watcherThread.joinable()) {
        m_hAcceptEvent->wake();
        m_watcherThread.join();
    }
    m_hAcceptEvent.reset();

    CloseAllSockets();
    if (m_bRunning) {
        // Ending the program ends the server: said once, for the log.
        m_bRunning = false;
        emit serverStateChanged(false);
    }
    for (const auto &slot : m_slots) {
        slot->endDrains();
    }
    m_journal->JournalClear();
}

void RelayEngine::MakeSlots(int slotCount)
{
    for (int i = 0; i < slotCount; ++i) {
        auto *slot = new ScoreboardSlot(i, *m_journal, m_linkTimes, this);
        m_slots.emplace_back(slot);
        connect(slot, &ScoreboardSlot::linkStateChanged, this,
                [this, i](LinkState state) { emit linkStateChanged(i, state); });
        connect(slot, &ScoreboardSlot::failed, this, &RelayEngine::failed);
        connect(slot, &ScoreboardSlot::connecting, this,
                [this, i](const QString &address, int port, bool relink) {
                    emit linkConnecting(i, address, port, relink);
                });
        connect(slot, &ScoreboardSlot::established, this,
                [this, i](qint64 replayed, qint64 milliseconds) {
                    emit linkEstablished(i, replayed, milliseconds);
                });
        connect(slot, &ScoreboardSlot::died, this,
                [this, i](int code, bool relinking) { emit linkDied(i, code, relinking); });
        connect(slot, &ScoreboardSlot::unlinked, this, [this, i] { emit linkUnlinked(i); });
        connect(slot, &ScoreboardSlot::drainCut, this, [this, i] { emit drainCut(i); });
        connect(slot, &ScoreboardSlot::bytesMoved, this, &RelayEngine::EnsureRatesSampled);
    }
}

bool RelayEngine::Apply(const RelayConfig &config, QString &error)
{
    // The one step that can fail comes first, so that a failure leaves everything as it was.
    if (m_bRunning && config.port != listeningPort() && !MoveServer(config.port, error)) {
        return false;
    }
    ApplyGuards(config);
    if (!m_bRunning && !OpenServer(config.port, error)) {
        return false;
    }
    ApplyTargets(config.scoreboards);
    return true;
}

void RelayEngine::ApplyGuards(const RelayConfig &config)
{
    m_sourceAllowList = config.sourceAllow;
    m_journal->setLimit(config.journalLimitMiB * kMebibyte);
    m_sourceTakeover = config.sourceTakeover;
    // A candidate that waits to take over may now do so at another time.
    CheckTakeover();
}

void RelayEngine::ApplyTargets(const std::vector<ScoreboardTarget> &targets)
{
    for (int i = 0; i < slotCount(); ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const ScoreboardTarget target = slot < targets.size() ? targets[slot] : ScoreboardTarget{};
        const bool linked = linkState(i) != LinkState::None;
        if (target.link &&
            (!linked || linkAddress(i) != target.address || linkPort(i) != target.port)) {
            ConnectClient(i, target.address, target.port);
        } else if (!target.link && linked) {
            UnlinkClient(i);
        }
    }
}

bool RelayEngine::Start(int port)
{
    QString error;
    return OpenServer(port, error);
}

bool RelayEngine::OpenServer(int port, QString &error)
{
    if (m_bRunning) {
        return true;
    }
    m_journal->JournalClear();
    emit journalChanged(journalCount(), journalBytes());
    if (!CreateServerSocket(port, error)) {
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
    CloseAllSockets();
    m_bRunning = false;
    emit serverStateChanged(false);
}

void RelayEngine::ConnectClient(int i, const QString &address, int port)
{
    if (!m_bRunning) {
        slot(i).close();
        return;
    }
    slot(i).link(address, port);
}

void RelayEngine::CloseClient(int i)
{
    slot(i).close();
}

void RelayEngine::UnlinkClient(int i)
{
    slot(i).unlink();
}

void RelayEngine::SetRelink(int i, Relink mode)
{
    slot(i).setRelink(mode);
}

RelayEngine::LinkState RelayEngine::linkState(int i) const
{
    return slot(i).linkState();
}

bool RelayEngine::isRelinkPending(int i) const
{
    return slot(i).isRelinkPending();
}

QString RelayEngine::linkAddress(int i) const
{
    return slot(i).address();
}

int RelayEngine::linkPort(int i) const
{
    return slot(i).port();
}

bool RelayEngine::hasDrainingLinks() const
{
    return std::any_of(m_slots.begin(), m_slots.end(),
                       [](const auto &slot) { return slot->hasDrains(); });
}

bool RelayEngine::event(QEvent *event)
{
    if (event->type() == WM_SOURCE_ACCEPT) {
        OnSourceAccept(0, 0);
        return true;
    }
    return QObject::event(event);
}

void RelayEngine::Report(RelayFailure::Kind kind, const QString &caption, const QString &text,
                         int slot, bool willRetry)
{
    // Only a Start that cannot listen leaves nothing running.
    const bool fatal = kind == RelayFailure::Kind::Server;
    emit failed(RelayFailure{kind, caption, text,
                             fatal ? RelayFailure::Icon::Error : RelayFailure::Icon::Warning, slot,
                             willRetry});
}
