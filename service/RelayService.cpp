/*
 * Assembles the relay from the engine and the parts around it, and keeps them in step with the
 * settings file and with the role, active or standby. start() reads the settings, fixes the role
 * and applies the parts in order; reload() only asks the loader, whose answer comes back through
 * reloaded() to applyFile(). Both paths share the apply functions, several of which compare the
 * settings they are given with m_settings to see what may stay, so a reload stores the new ones
 * last. m_bActive steers what those functions build and has to be right before they run. stop()
 * ends the sources first, and checkDrained() the rest once the links are empty.
 */
#include "service/RelayService.h"

#include "boards/BoardKinds.h"

namespace {

// How often stop() looks whether the links have sent what they hold.
constexpr int kDrainCheckMs = 50;

// The follower link's TLS files, when the settings make it TLS; none: plain TCP. Copied only
// then: a relay without TLS keys never loads the TLS library.
std::optional<RedisTls> followerTls(const ServiceSettings &settings)
{
    return settings.followerTls ? std::optional<RedisTls>(settings.redisTls) : std::nullopt;
}

// "port 1234", or "port 1234 of 192.168.1.5" where the server listens on one address only.
QString listenPlace(const RelayConfig &config)
{
    return config.listenAddress == QLatin1String(ServiceSettings::kDefaultListenAddress)
               ? QStringLiteral("port %1").arg(config.port)
               : QStringLiteral("port %1 of %2").arg(config.port).arg(config.listenAddress);
}

} // namespace

// The store is copied into m_file before m_loader takes it by move, which holds only while m_file
// is declared ahead of m_loader in the class.
RelayService::RelayService(ProfileStore settings, QObject *parent)
    : QObject(parent)
    , m_file(settings)
    , m_loader(std::move(settings), kSlotCount)
{
    connect(&m_loader, &SettingsLoader::loaded, this, &RelayService::reloaded);
    connect(&m_followers, &FollowerServer::reported, this, &EventLog::report);
    for (int i = 0; i < kSlotCount; ++i) {
        m_engine.SetRelink(i, RelayEngine::Relink::Always);
    }
    m_engine.SetListenAfterSource(true);
    m_drainWatch.setInterval(kDrainCheckMs);
    connect(&m_drainWatch, &QTimer::timeout, this, &RelayService::checkDrained);
    // These callbacks read the members at the moment they are called, so a publisher, source or
    // recorder replaced by a reload needs no new registration. Without a recorder the figures are
    // absent, not zero.
    m_status.setBridges([this] { return bridgeFigures(); });
    m_status.setPair([this] { return pairFigures(); });
    m_status.setRecording(
        [this] { return m_recorder ? std::optional(m_recorder->figures()) : std::nullopt; });
}

// The steps build on each other: the role is fixed before the engine, the standby listener and the
// WebSocket door are applied, since they act on it. A step that fails returns at once with its
// reason in errors and takes back nothing made before it.
RelayService::StartResult RelayService::start(QStringList &errors)
{
    // Settings with a problem end the start before anything is opened, with one line for each
    // problem, so that a file with three mistakes can be mended in one go.
    const ServiceSettings settings = ServiceSettings::read(m_file, kSlotCount);
    if (!settings.problems.empty()) {
        for (const SettingsProblem &problem : settings.problems) {
            errors << QStringLiteral("%1: %2").arg(m_file.filePath(), problem.line());
        }
        return StartResult::BadSettings;
    }
    QString error;
    // A source read from a stream comes through no listener: no accept watcher is started.
    if (!settings.sourceFrom && settings.sourceDevice.isEmpty() && !m_engine.InitNetwork(error)) {
        errors << EventLog::oneLine(error);
        return StartResult::Failed;
    }
    for (const QString &row : settings.skippedRows) {
        EventLog::record(EventLog::Priority::Information, row);
    }
    // A relay that follows another is a standby until it holds the venue's address.
    m_bActive = settings.followFrom.isEmpty();
    m_roleSince = m_engine.times().wallTime();
    m_followers.setServing(m_bActive);
    if (!settings.activeWhileHolding.isEmpty()) {
        // The watch is made only when a venue address is set; without it nothing here calls
        // onVenueAddress(), and the role stays what followFrom made it.
        m_venueWatch = std::make_unique<AddressWatch>(settings.venueAddress);
        connect(m_venueWatch.get(), &AddressWatch::holdingChanged, this,
                &RelayService::onVenueAddress);
        if (!m_venueWatch->start(error)) {
            errors << error;
            return StartResult::Failed;
        }
    }
    // Reads m_bActive, set above: a standby must reach the engine with its boards already
    // unlinked.
    if (!applyToEngine(settings, error)) {
        errors << QStringLiteral("cannot listen on %1: %2")
                      .arg(listenPlace(settings.config), EventLog::oneLine(error));
        return StartResult::Failed;
    }
    if (!applyFollowers(settings, error)) {
        errors << QStringLiteral("cannot listen for standbys on %1: %2")
                      .arg(settings.followerListen, error);
        return StartResult::Failed;
    }
    if (!applyWebSocket(settings, error)) {
        errors << QStringLiteral("WebSocket door: %1").arg(error);
        return StartResult::Failed;
    }
    // Stored before applyBridges() here, the other way round from a reload. That does no harm at a
    // start: no bridge exists yet, so each one wanted is made whatever the comparison with
    // m_settings says.
    m_settings = settings;
    applyBridges(settings);
    applyRecording(settings);
    serveStatus(settings);
    // Reached only when no step returned Failed. A status page that cannot listen does not hold it
    // back, since serveStatus() just logs that.
    m_notifier.ready();
    return StartResult::Started;
}

void RelayService::reload()
{
    m_notifier.reloading();
    // Returns before the file has been applied: the result arrives later through the loaded
    // signal, in reloaded(). The notifier therefore stays at reloading until then.
    m_loader.request();
}

void RelayService::reloaded(const ServiceSettings &next)
{
    applyFile(next);
    m_notifier.ready(); // ready again, whether on the new settings or on the old
}

// Works in two halves. Up to and including applyToEngine() a refusal returns early and m_settings
// keeps describing what runs. After that the engine is on the new settings, so the failure of a
// lesser part is logged and the rest still applied.
void RelayService::applyFile(const ServiceSettings &next)
{
    // A problem without a key belongs to no single setting, so it gets one message that names the
    // file instead of a line for each key.
    if (next.problems.size() == 1 && next.problems.front().key.isEmpty()) {
        // The file as a whole: too large, unreadable, or never the same twice.
        EventLog::record(EventLog::Priority::Error,
                         QStringLiteral("settings not reloaded: settings file %1: %2; the relay "
                                        "goes on as it was")
                             .arg(m_file.filePath(), next.problems.front().line()));
        return;
    }
    if (!next.problems.empty()) {
        for (const SettingsProblem &problem : next.problems) {
            EventLog::record(EventLog::Priority::Error,
                             QStringLiteral("settings file ") + problem.at(m_file.filePath()));
        }
        EventLog::record(EventLog::Priority::Error,
                         QStringLiteral("settings not reloaded: the relay goes on as it was"));
        return;
    }
    // What the source is changes at a restart only.
    for (const auto &[key, changed] :
         {std::pair{"SourceFrom", next.sourceFrom.has_value() != m_settings.sourceFrom.has_value()},
          std::pair{"FollowFrom", next.followFrom.isEmpty() != m_settings.followFrom.isEmpty()}}) {
        // Only the presence of the two settings is compared. Going from one stream to another, or
        // from one relay to follow to another, passes here and is carried out by applyBridges();
        // going from set to empty, or back, is refused.
        if (changed) {
            EventLog::record(EventLog::Priority::Error,
                             QStringLiteral("settings not reloaded: %1 cannot be set or removed "
                                            "by a reload (restart the service); the relay goes "
                                            "on as it was")
                                 .arg(QLatin1String(key)));
            return;
        }
    }
    // Compared by value, unlike the two above: applyBridges() makes the serial source once and
    // never remakes it, so a new device or quiet time let through here would be reported as
    // applied without being in use.
    if (next.sourceDevice != m_settings.sourceDevice ||
        next.sourceSerial != m_settings.sourceSerial ||
        next.sourceQuiet != m_settings.sourceQuiet) {
        EventLog::record(
            EventLog::Priority::Error,
            QStringLiteral("settings not reloaded: a serial source (SourceFrom=serial:, "
                           "SourceSerial, SourceQuietSeconds) changes at a restart of "
                           "the service only; the relay goes on as it was"));
        return;
    }
    // A half-written file, or a line lost, must not open the relay to anyone: that is said
    // in so many words.
    if (!m_settings.config.sourceAllow.allowsAnyone() && next.config.sourceAllow.allowsAnyone() &&
        next.sourceAllow != QLatin1String(ServiceSettings::kAnySource)) {
        // Reached only when the running settings limit the source. A relay that is already open to
        // anyone reloads without this question.
        EventLog::record(EventLog::Priority::Error,
                         QStringLiteral("settings not reloaded: SourceAllow is missing or empty, "
                                        "which would let any address be the source; write "
                                        "SourceAllow=* for that. The relay goes on as it was"));
        return;
    }
    // Taken before the engine is changed, because afterwards the peer of a source closed by the
    // change could no longer be named in the summary.
    const QString source = m_engine.sourceFigures().peer;
    QString error;
    // The last step that can refuse the whole reload. Returning here leaves m_settings alone, so
    // the next reload is again compared with what is really running.
    if (!applyToEngine(next, error)) {
        EventLog::record(EventLog::Priority::Error,
                         QStringLiteral("settings not reloaded: cannot listen on %1: %2; "
                                        "the relay goes on on %3 as it was")
                             .arg(listenPlace(next.config), EventLog::oneLine(error),
                                  listenPlace(m_settings.config)));
        return;
    }
    if (!applyFollowers(next, error)) {
        EventLog::record(EventLog::Priority::Error,
                         QStringLiteral("settings not reloaded in full: cannot listen for "
                                        "standbys on %1: %2; they follow where they did")
                             .arg(next.followerListen, error));
    }
    if (!applyWebSocket(next, error)) {
        EventLog::record(EventLog::Priority::Error,
                         QStringLiteral("settings not reloaded in full: WebSocket door: %1; it "
                                        "is closed")
                             .arg(error));
    }
    // Rows already reported under the running settings are not repeated, so reloading an unchanged
    // file adds no such lines to the log.
    for (const QString &row : next.skippedRows) {
        if (!m_settings.skippedRows.contains(row)) {
            EventLog::record(EventLog::Priority::Information, row);
        }
    }
    // Must run while m_settings still holds the old settings: it compares the two to decide which
    // bridges to replace.
    applyBridges(next);
    // Left alone when unchanged, because applyRecording() begins by dropping the recorder, which
    // would cut the run under way in two.
    if (next.recording != m_settings.recording) {
        applyRecording(next);
    }
    // A status page that could not listen before is tried again.
    if (next.statusListen != m_settings.statusListen ||
        (!m_status.isListening() && !next.statusListen.isEmpty())) {
        serveStatus(next);
    }
    // Has to come before m_settings is overwritten below, or there would be no difference left to
    // tell.
    QStringList changes = next.changesSince(m_settings);
    // A source was there before the engine took the new settings and is gone now, so the change of
    // port is given as the reason.
    if (!source.isEmpty() && !m_engine.isSourceConnected()) {
        changes << QStringLiteral("source %1 closed with the old port").arg(source);
    }
    m_settings = next;
    EventLog::record(EventLog::Priority::Information,
                     changes.isEmpty()
                         ? QStringLiteral("settings reloaded: no change")
                         : QStringLiteral("settings reloaded: %1").arg(changes.join(u"; ")));
}

// Turns the settings into what the engine should do in the present role. The order of the branches
// matters: a standby takes its run from the relay it follows, whatever source the settings name
// for when it is active. With neither a stream nor a serial line, config.source stays as the
// settings have it.
bool RelayService::applyToEngine(const ServiceSettings &settings, QString &error)
{
    // A source read from a stream or a serial line comes through no listener.
    RelayConfig config = settings.config;
    if (!settings.activeWhileHolding.isEmpty()) {
        config.listenAddress = settings.activeWhileHolding; // the source connects to it
    }
    if (!m_bActive) {
        // A standby holds the run and serves no board: the boards are the active's.
        config.source = SourceIdentity::Kind::Follow;
        for (ScoreboardTarget &target : config.scoreboards) {
            // Done on the copy only. m_settings keeps the boards as configured, which
            // becomeActive() needs to link them and pairFigures() to list them.
            target.link = false;
        }
        config.boardListen.clear();
    } else if (settings.sourceFrom) {
        config.source = SourceIdentity::Kind::Stream;
    } else if (!settings.sourceDevice.isEmpty()) {
        config.source = SourceIdentity::Kind::Serial;
    }
    return m_engine.Apply(config, error);
}

// The follow source, the stream source and the publisher obey one rule: a setting that is now
// empty drops the object, a changed one replaces it, and an unchanged one keeps its link and is
// only handed the TLS files again.
void RelayService::applyBridges(const ServiceSettings &settings)
{
    // Made once: a reload that would change it is refused.
    if (!settings.sourceDevice.isEmpty() && !m_serialSource) {
        m_serialSource = std::make_unique<SerialSource>(
            m_engine, settings.sourceDevice, settings.sourceSerial,
            std::chrono::duration_cast<std::chrono::milliseconds>(settings.sourceQuiet));
        connect(m_serialSource.get(), &SerialSource::reported, this, &EventLog::report);
        m_serialSource->start();
    }
    if (settings.followFrom.isEmpty()) {
        m_followSource.reset();
    } else if (!m_followSource || settings.followFrom != m_settings.followFrom) {
        // Dropped ahead of the assignment below, which would otherwise build the new source before
        // destroying the old and leave two of them on one engine for a moment.
        m_followSource.reset();
        m_followSource =
            std::make_unique<FollowSource>(m_engine, settings.followHost, settings.followPort);
        // Connected, and given its TLS files, before start(): a report made while starting would
        // otherwise be lost, and the first link would go out without TLS.
        connect(m_followSource.get(), &FollowSource::reported, this, &EventLog::report);
        m_followSource->setTls(followerTls(settings));
        m_followSource->start();
    } else {
        // Files read anew by a reload serve the next link.
        m_followSource->setTls(followerTls(settings));
    }
    if (!settings.sourceFrom) {
        m_streamSource.reset();
    } else if (!m_streamSource || settings.sourceFrom != m_settings.sourceFrom) {
        m_streamSource.reset();
        m_streamSource = std::make_unique<StreamSource>(m_engine, *settings.sourceFrom);
        connect(m_streamSource.get(), &StreamSource::reported, this, &EventLog::report);
        m_streamSource->connection().setTls(settings.redisTls);
        m_streamSource->start();
    } else {
        // Files read anew by a reload (a renewed certificate) serve the next connection.
        m_streamSource->connection().setTls(settings.redisTls);
    }
    if (!settings.publishTo) {
        m_publisher.reset();
    } else if (!m_publisher || settings.publishTo != m_settings.publishTo) {
        // As with the sources, the old publisher goes first, so that two never exist on the engine
        // together.
        m_publisher.reset();
        m_publisher = std::make_unique<StreamPublisher>(m_engine, *settings.publishTo);
        connect(m_publisher.get(), &StreamPublisher::reported, this, &EventLog::report);
        m_publisher->connection().setTls(settings.redisTls);
        m_publisher->start();
    } else {
        m_publisher->connection().setTls(settings.redisTls);
    }
}

bool RelayService::applyFollowers(const ServiceSettings &settings, QString &error)
{
    // Set ahead of any return, so a reload that changes only who may follow, or the TLS files,
    // reaches a listener that stays open.
    m_followers.setAllow(settings.followerAllow);
    m_followers.setTls(followerTls(settings));
    SocketAddress where;
    if (!AllowedListener::parsePlace(settings.followerListen, where)) {
        m_followers.close(); // empty: no standby is served
        return true;
    }
    // Listening anew on the same place would gain nothing, so the open listener is kept.
    if (m_followers.isListening() && settings.followerListen == m_settings.followerListen) {
        return true;
    }
    if (!m_followers.listen(where, error)) {
        return false;
    }
    EventLog::record(EventLog::Priority::Information,
                     QStringLiteral("standbys may follow on %1").arg(settings.followerListen));
    return true;
}

// True means that the door is as the settings and the role want it, which includes having no door:
// on a standby, or with an empty listen setting. False leaves m_webSocket empty, as the old door
// is dropped before the new one is tried.
bool RelayService::applyWebSocket(const ServiceSettings &settings, QString &error)
{
    if (!m_bActive) {
        m_webSocket.reset(); // a standby serves no board
        return true;
    }
    // With the place and the file names unchanged, the origins can be replaced on the open door; a
    // change to any of the others needs a new one.
    if (m_webSocket && settings.webSocketListen == m_settings.webSocketListen &&
        settings.webSocketCertFile == m_settings.webSocketCertFile &&
        settings.webSocketKeyFile == m_settings.webSocketKeyFile) {
        m_webSocket->setOrigins(settings.webSocketOrigins);
        return true;
    }
    m_webSocket.reset(); // its clients stay; a new door takes them from now on
    if (settings.webSocketListen.isEmpty()) {
        return true;
    }
    // The old door is gone by now, so a new one can take the same port, for instance when only the
    // certificate changed. It is kept in a local until it listens: on failure it is destroyed on
    // return and no half-open door remains in m_webSocket.
    auto door = std::make_unique<WebSocketDoor>(m_engine.webSocketClients(), m_engine.times());
    door->setOrigins(settings.webSocketOrigins);
    // TLS is set up before listening, so that no client can connect to a wss door in plain text.
    // Without a certificate file the first half is skipped and the door is plain ws.
    if ((!settings.webSocketCertFile.isEmpty() &&
         !door->useTls(settings.webSocketCertFile, settings.webSocketKeyFile, error)) ||
        !door->listen(settings.webSocketListen, error)) {
        return false;
    }
    m_webSocket = std::move(door);
    EventLog::record(EventLog::Priority::Information,
                     QStringLiteral("WebSocket boards may connect on %1://%2/stream")
                         .arg(settings.webSocketCertFile.isEmpty() ? QStringLiteral("ws")
                                                                   : QStringLiteral("wss"),
                              settings.webSocketListen));
    return true;
}

// Both calls do nothing when the role already fits, so hearing the same state twice is harmless.
void RelayService::onVenueAddress(bool held)
{
    const QString where = m_settings.activeWhileHolding;
    if (held) {
        becomeActive(QStringLiteral("this machine holds %1").arg(where));
    } else {
        becomeStandby(QStringLiteral("this machine does not hold %1").arg(where));
    }
}

// Takes the role over in an order that can be undone: the follow link is stopped, the role
// switched, then the engine asked to listen. If it cannot, the role goes back and following
// resumes. What comes after a successful TakeOver() no longer changes the role.
void RelayService::becomeActive(const QString &why)
{
    if (m_bActive) {
        return;
    }
    // Stopped before the takeover, so that the followed relay and the venue's own source do not
    // both feed the engine.
    if (m_followSource) {
        m_followSource->stop();
    }
    m_bActive = true;
    m_followers.setServing(true);
    // Taken straight from m_settings and not through applyToEngine(), so the boards keep the link
    // flags and listen places that a standby has switched off.
    RelayConfig config = m_settings.config;
    config.listenAddress = m_settings.activeWhileHolding; // the source connects to it
    QString error;
    if (!m_engine.TakeOver(config, error)) {
        m_bActive = false;
        m_followers.setServing(false);
        EventLog::record(EventLog::Priority::Error,
                         QStringLiteral("role: stays standby although %1: cannot listen on port "
                                        "%2 of %3: %4")
                             .arg(why)
                             .arg(m_settings.config.port)
                             .arg(m_settings.activeWhileHolding, EventLog::oneLine(error)));
        if (m_followSource) {
            // Without the argument that becomeStandby() passes: this relay never became active, so
            // its journal still continues the run it was following.
            m_followSource->start();
        }
        return;
    }
    // Counted only here, after the takeover has succeeded; a relay that is active from its start
    // shows 0.
    ++m_failovers;
    m_roleSince = m_engine.times().wallTime();
    // Must follow the switch of m_bActive, since a standby gets no door. A failure is only logged:
    // the boards linked by the engine matter more than the door.
    if (!applyWebSocket(m_settings, error)) {
        EventLog::record(EventLog::Priority::Error,
                         QStringLiteral("WebSocket door: %1; the relay runs without it")
                             .arg(EventLog::oneLine(error)));
    }
    const RelayCore::RunRecord *run = m_engine.currentRun();
    // The offset is counted from the start of the run, not of the journal: with a base of 5000 and
    // a journal that ends at 6200, the run goes on from 1200. The run's id is written as 16 hex
    // digits, padded with zeros, so 0x2a ends in 2a after 14 zeros.
    EventLog::record(
        EventLog::Priority::Warning,
        QStringLiteral("role: active, %1: listening on port %2 of it, boards linked, %3")
            .arg(why)
            .arg(m_settings.config.port)
            .arg(run ? QStringLiteral("run %1 goes on from offset %2")
                           .arg(run->identity.id, 16, 16, QLatin1Char('0'))
                           .arg(m_engine.journal().endOffset() - run->base)
                     : QStringLiteral("no run held yet")));
}

// The way back from becomeActive(), with no step that can fail and so nothing to undo. The engine
// is fenced before following starts again, so that this relay has let go of its source and boards
// before it takes bytes from the other one.
void RelayService::becomeStandby(const QString &why)
{
    if (!m_bActive) {
        return;
    }
    m_bActive = false;
    m_roleSince = m_engine.times().wallTime();
    m_engine.Fence(SourceIdentity::Kind::Follow);
    m_webSocket.reset();
    m_followers.setServing(false);
    EventLog::record(EventLog::Priority::Warning,
                     QStringLiteral("role: standby, %1: boards and source closed, following %2")
                         .arg(why, m_settings.followFrom));
    if (m_followSource) {
        // Its journal may hold bytes the new active never had: the run is asked for afresh.
        m_followSource->start(true);
    }
}

// Also the way to turn recording off: the old recorder is dropped first, and an empty folder
// leaves none in its place.
void RelayService::applyRecording(const ServiceSettings &settings)
{
    m_recorder.reset(); // the run under way ends in the old folder
    if (settings.recording.folder.isEmpty()) {
        return;
    }
    m_recorder = std::make_unique<RunRecorder>(m_engine, settings.recording);
    connect(m_recorder.get(), &RunRecorder::reported, this, &EventLog::report);
    m_recorder->start();
}

std::optional<PairFigures> RelayService::pairFigures() const
{
    // A relay that neither follows another nor listens for standbys is no part of a pair, and has
    // no figures rather than empty ones.
    if (m_settings.followFrom.isEmpty() && !m_followers.isListening()) {
        return std::nullopt;
    }
    PairFigures pair;
    pair.active = m_bActive;
    pair.since = m_roleSince;
    pair.failovers = m_failovers;
    pair.venueAddress = m_settings.activeWhileHolding;
    for (const FollowerServer::FollowerFigures &follower : m_followers.followers()) {
        pair.followers.push_back({follower.peer, follower.run, follower.offset, follower.lagBytes,
                                  std::chrono::duration<double>(follower.lagTime).count()});
    }
    if (!m_bActive) {
        // Read from m_settings because the engine was given these boards with their links off. The
        // index kept is the place in the whole list, so with boards 0 and 2 linked and 1 not, the
        // entries are numbered 0 and 2.
        for (std::size_t i = 0; i < m_settings.config.scoreboards.size(); ++i) {
            const ScoreboardTarget &board = m_settings.config.scoreboards[i];
            if (board.link) {
                BoardTarget target = BoardKinds::target(board.address, board.port, board.options);
                target.replay = board.replay;
                pair.standbyBoards.push_back({static_cast<int>(i), target});
            }
        }
    }
    if (m_followSource) {
        const FollowSource::Figures link = m_followSource->figures();
        pair.follow = PairFigures::Follow{link.active, link.following, link.run,
                                          link.offset, link.lagBytes,  link.lastFailure};
    }
    return pair;
}

std::vector<BridgeFigures> RelayService::bridgeFigures() const
{
    std::vector<BridgeFigures> figures;
    if (m_publisher) {
        figures.push_back(m_publisher->figures());
    }
    if (m_streamSource) {
        figures.push_back(m_streamSource->figures());
    }
    return figures;
}

// Used at the start and on a reload, so it stops the old page first; this also frees the port for
// a page that returns on the same one. A page that cannot listen costs a warning, never the relay.
void RelayService::serveStatus(const ServiceSettings &settings)
{
    m_status.stop();
    QHostAddress address;
    quint16 port = 0;
    if (!StatusServer::parseAddress(settings.statusListen, address, port)) {
        return; // empty: no status page wanted
    }
    QString error;
    if (!m_status.start(address, port, error)) {
        EventLog::record(EventLog::Priority::Warning,
                         QStringLiteral("status page cannot listen on %1: %2; the relay runs "
                                        "without it")
                             .arg(settings.statusListen, error));
        return;
    }
    EventLog::record(EventLog::Priority::Information,
                     QStringLiteral("status page at http://%1/").arg(settings.statusListen));
}

// The first half of the shutdown: whatever brings bytes in is ended, while what sends them out is
// left to finish. checkDrained() does the second half, now or on a later tick of the timer.
void RelayService::stop()
{
    disconnect(&m_loader, nullptr, this, nullptr); // a reload under way is not applied
    m_notifier.stopping();
    m_streamSource.reset(); // no further bytes; the publisher goes on while the links drain
    m_followSource.reset();
    m_serialSource.reset();
    m_engine.Stop();
    m_drainWatch.start();
    // Asked at once, so that a relay with nothing left to send does not wait for the first tick of
    // 50 ms. stopped() can therefore be emitted before stop() returns.
    checkDrained();
}

// Called by stop() and then every kDrainCheckMs until the engine has no draining link. It sets no
// time limit of its own: as long as the engine reports one, the shutdown waits.
void RelayService::checkDrained()
{
    if (m_engine.hasDrainingLinks()) {
        return;
    }
    // Stopped first, so that no further tick can run the ending and emit stopped() a second time.
    m_drainWatch.stop();
    // The publisher and the recorder were made on the engine, so they go before it is shut down,
    // and only now, so that they can still take what it held while draining.
    m_publisher.reset();
    m_recorder.reset();
    m_followers.close();
    m_engine.Shutdown();
    emit stopped();
}
