/*
 * Runs the relay from a settings file, with no window. start() and reload() both read the file
 * into one target per scoreboard, see that the server is listening, and hand the targets to
 * applyTargets(), which links or unlinks the engine's slots. The port and the targets last applied
 * are kept, so that a reload can tell what changed. stop() leads to checkDrained(), which a timer
 * repeats until no link is draining and which then shuts the engine down.
 */
#include "app/RelayService.h"

#include "ui/ParseIPv4.h"

#include <algorithm>

namespace {

// How often stop() looks whether the links have sent what they hold.
constexpr int kDrainCheckMs = 50;

bool hasFourNonZeroParts(const QString &address)
{
    const auto parts = ParseIPv4(address);
    return std::all_of(parts.begin(), parts.end(), [](std::uint8_t part) { return part != 0; });
}

QString oneLine(const QString &text)
{
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).simplified();
}

} // namespace

RelayService::RelayService(ProfileStore settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    for (int i = 0; i < kSlotCount; ++i) {
        m_engine.SetRelink(i, RelayEngine::Relink::Always);
    }
    m_engine.SetListenAfterSource(true);
    // Start() returns only a bool; the reason comes through this signal, which must arrive before
    // Start() returns, as the callers put m_startError into their message at once.
    connect(&m_engine, &RelayEngine::failed, this, [this](const RelayFailure &failure) {
        if (failure.kind == RelayFailure::Kind::Server) {
            m_startError = oneLine(failure.text);
        }
    });
    m_drainWatch.setInterval(kDrainCheckMs);
    connect(&m_drainWatch, &QTimer::timeout, this, &RelayService::checkDrained);
}

bool RelayService::readSettings(int &serverPort, std::vector<Target> &targets, QString &error) const
{
    // Checked before load(), which would create a missing file and return defaults as if they had
    // been read.
    if (!m_settings.canRead()) {
        EventLog::settingsUnreadable(m_settings.filePath());
        error = QStringLiteral("cannot read the settings file %1").arg(m_settings.filePath());
        return false;
    }
    const RelaySettings settings = m_settings.load();
    serverPort = settings.m_nServerPort;
    // The first five as the window reads them, the rest as the file lists them.
    std::vector<ProfileStore::Scoreboard> stored;
    for (std::size_t i = 0; i < settings.m_strClientAddress.size(); ++i) {
        stored.push_back({settings.m_strClientAddress[i], settings.m_nClientPort[i]});
    }
    const auto further =
        m_settings.loadScoreboards(static_cast<int>(stored.size()) + 1, kSlotCount);
    stored.insert(stored.end(), further.begin(), further.end());
    targets.clear();
    for (const ProfileStore::Scoreboard &scoreboard : stored) {
        targets.push_back(
            {scoreboard.address, scoreboard.port, hasFourNonZeroParts(scoreboard.address)});
    }
    return true;
}

bool RelayService::start(QString &error)
{
    std::vector<Target> targets;
    if (!readSettings(m_nServerPort, targets, error)) {
        return false;
    }
    if (!m_engine.InitNetwork(error)) {
        error = oneLine(error);
        return false;
    }
    if (!m_engine.Start(m_nServerPort)) {
        error = QStringLiteral("cannot listen on port %1: %2").arg(m_nServerPort).arg(m_startError);
        return false;
    }
    applyTargets(targets, true);
    return true;
}

void RelayService::reload()
{
    int serverPort = 0;
    std::vector<Target> targets;
    QString error;
    if (!readSettings(serverPort, targets, error)) {
        return; // logged; the relay goes on as it is
    }
    // The second condition lets a reload try again after a failed Start(): m_nServerPort already
    // holds the new port by then, so comparing ports alone would find nothing to do.
    const bool restart = serverPort != m_nServerPort || !m_engine.isRunning();
    if (restart) {
        // A new port needs a new listener, and the server's start clears the journal.
        m_engine.Stop();
        m_nServerPort = serverPort;
        if (!m_engine.Start(m_nServerPort)) {
            emit failedToRun(QStringLiteral("cannot listen on port %1: %2")
                                 .arg(m_nServerPort)
                                 .arg(m_startError));
            return;
        }
    }
    applyTargets(targets, restart);
}

void RelayService::applyTargets(const std::vector<Target> &targets, bool force)
{
    for (int i = 0; i < kSlotCount; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        // A slot past the end of the list counts as an empty, unwanted target, so a scoreboard
        // taken out of the file is unlinked.
        const Target target = slot < targets.size() ? targets[slot] : Target{};
        const Target before = slot < m_targets.size() ? m_targets[slot] : Target{};
        if (!force && target == before) {
            continue;
        }
        if (target.wanted) {
            m_engine.ConnectClient(i, target.address, target.port);
        } else {
            m_engine.UnlinkClient(i);
        }
    }
    m_targets = targets;
}

void RelayService::stop()
{
    m_engine.Stop();
    // The timer starts before the first check, which stops it when nothing is draining; the other
    // way round it would tick on and stopped() would come again.
    m_drainWatch.start();
    checkDrained();
}

void RelayService::checkDrained()
{
    if (m_engine.hasDrainingLinks()) {
        return;
    }
    m_drainWatch.stop();
    m_engine.Shutdown();
    emit stopped();
}
