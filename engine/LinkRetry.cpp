// Relinking: a scoreboard whose link fails or dies is tried again after a pause, with the whole
// journal, for as long as its observer wants it linked; and what the event log needs to know
// of each link.

#include "engine/RelayEngine.h"

#include <utility>

void RelayEngine::SetRelink(int i, Relink mode)
{
    m_relinks[static_cast<std::size_t>(i)]->mode = mode;
}

bool RelayEngine::isRelinkPending(int i) const
{
    return m_relinks[static_cast<std::size_t>(i)]->timer.isActive();
}

QString RelayEngine::linkAddress(int i) const
{
    return m_relinks[static_cast<std::size_t>(i)]->address;
}

int RelayEngine::linkPort(int i) const
{
    return m_relinks[static_cast<std::size_t>(i)]->port;
}

void RelayEngine::UnlinkClient(int i)
{
    const bool wanted = linkState(i) != LinkState::None;
    m_relinks[static_cast<std::size_t>(i)]->down = false;
    CloseClient(i);
    NoteSlotState(i);
    if (wanted) {
        emit linkUnlinked(i);
    }
}

void RelayEngine::BeginLinkAttempt(int i, const QString &address, int port)
{
    RelinkSlot &relink = *m_relinks[static_cast<std::size_t>(i)];
    relink.retrying = std::exchange(relink.nextIsTry, false);
    relink.down = false;
    if (relink.retrying) {
        ++m_figures[static_cast<std::size_t>(i)].relinks;
    }
    if (!relink.retrying) {
        // A link asked for anew: its first failure is the observer's to answer.
        relink.wasLive = false;
    }
    relink.address = address;
    relink.port = port;
    relink.started = ScoreboardLink::Clock::now();
    emit linkConnecting(i, address, port, relink.retrying);
}

bool RelayEngine::ScheduleRelink(int i)
{
    CloseClient(i);
    RelinkSlot &relink = *m_relinks[static_cast<std::size_t>(i)];
    const bool wanted =
        relink.mode == Relink::Always || (relink.mode == Relink::AfterLive && relink.wasLive);
    if (!m_bRunning || !wanted) {
        return false;
    }
    relink.timer.start(m_relinkDelay);
    // The slot is being linked, only not at this moment.
    SetLinkState(i, LinkState::Connecting);
    return true;
}

void RelayEngine::CancelRelink(int i)
{
    QTimer &timer = m_relinks[static_cast<std::size_t>(i)]->timer;
    if (timer.isActive()) {
        timer.stop();
        SetLinkState(i, LinkState::None);
    }
}

void RelayEngine::RelinkClient(int i)
{
    RelinkSlot &relink = *m_relinks[static_cast<std::size_t>(i)];
    if (!m_bRunning) {
        return;
    }
    relink.nextIsTry = true;
    // Copies: the attempt records its target anew.
    const QString address = relink.address;
    const int port = relink.port;
    ConnectClient(i, address, port);
}

void RelayEngine::OnLinkDied(int i, int code)
{
    const bool relinking = ScheduleRelink(i);
    m_relinks[static_cast<std::size_t>(i)]->down = !relinking;
    NoteSlotFailure(i, code, QStringLiteral("the link died: error %1").arg(code));
    NoteSlotState(i);
    emit linkDied(i, code, relinking);
}

void RelayEngine::OnLinkLive(int i)
{
    RelinkSlot &relink = *m_relinks[static_cast<std::size_t>(i)];
    relink.wasLive = true;
    relink.retrying = false;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        ScoreboardLink::Clock::now() - relink.started);
    const std::int64_t replayed = m_links[static_cast<std::size_t>(i)].link.bytesSent();
    m_figures[static_cast<std::size_t>(i)].bytesReplayed = replayed;
    emit linkEstablished(i, replayed, took.count());
}
