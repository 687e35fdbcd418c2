#include "engine/RelayEngine.h"

RelayEngine::RelayEngine(int slotCount, QObject *parent)
    : QObject(parent)
    , m_links(static_cast<std::size_t>(slotCount))
    , m_figures(static_cast<std::size_t>(slotCount))
{
    for (int i = 0; i < slotCount; ++i) {
        auto relink = std::make_unique<RelinkSlot>();
        relink->timer.setSingleShot(true);
        connect(&relink->timer, &QTimer::timeout, this, [this, i] { RelinkClient(i); });
        m_relinks.push_back(std::move(relink));
    }
    qRegisterMetaType<RelayFailure>();
    qRegisterMetaType<RelayEngine::LinkState>();
    m_supervisor.setInterval(std::chrono::milliseconds(250));
    connect(&m_supervisor, &QTimer::timeout, this, &RelayEngine::SuperviseLinks);
    m_rateTimer.setInterval(std::chrono::seconds(1));
    connect(&m_rateTimer, &QTimer::timeout, this, &RelayEngine::SampleRates);
    m_takeoverTimer.setSingleShot(true);
    connect(&m_takeoverTimer, &QTimer::timeout, this, &RelayEngine::CheckTakeover);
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
    while (!m_drainingLinks.empty()) {
        EndDrain(m_drainingLinks.begin());
    }
    m_supervisor.stop();
    JournalClear();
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
    setLimit(config.journalLimitMiB * kMebibyte);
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
    JournalClear();
    emit journalChanged(m_nJournalCount, m_nJournalBytes);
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

RelayEngine::LinkState RelayEngine::linkState(int i) const
{
    if (isRelinkPending(i)) {
        return LinkState::Connecting;
    }
    return m_links[static_cast<std::size_t>(i)].link.state();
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
