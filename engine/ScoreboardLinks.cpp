// The scoreboard links: connecting each without waiting, sending it the journal from its own
// place and then the live stream, watching that it makes progress, and draining it at Stop.

#include "engine/RelayEngine.h"
#include "net/SocketOps.h"

#include <algorithm>
#include <cerrno>

namespace {

QString connectFailureText(int code)
{
    return QStringLiteral("Can't connect to specified IP & port!\r\nError = %1.").arg(code);
}

// What was sent of the journal and what was left, as of the failure.
QString replayFailureText(int code, std::int64_t sentChunks, std::int64_t sentBytes,
                          std::int64_t journalCount, std::int64_t journalBytes)
{
    return QStringLiteral("Can't send data!\r\nError = %1.\r\n\r\nAlready sent %2 packets / "
                          "%3 bytes.\r\nRest %4 packets / %5 bytes.")
        .arg(code)
        .arg(sentChunks)
        .arg(sentBytes)
        .arg(std::max<std::int64_t>(journalCount - sentChunks, 0))
        .arg(std::max<std::int64_t>(journalBytes - sentBytes, 0));
}

} // namespace

void RelayEngine::ConnectClient(int i, const QString &address, int port)
{
    CloseClient(i);
    if (!m_bRunning) {
        return;
    }
    BeginLinkAttempt(i, address, port);
    UniqueFd socket;
    int code = SocketOps::createTcpSocket(socket);
    if (code == 0) {
        code = SocketOps::makeNonBlocking(socket.get());
    }
    if (code == 0) {
        // What the source sends is forwarded as it comes; a scoreboard shows it at once.
        code = SocketOps::sendWithoutDelay(socket.get());
    }
    if (code) {
        FailLink(i, RelayFailure::Kind::Link, code,
                 QStringLiteral("Can't create socket!\r\nError = %1.").arg(code));
        return;
    }
    in_addr parsed{};
    code = SocketOps::parseAddress(address.toStdString(), parsed);
    // Neither the address of every interface nor one of many hosts can be a scoreboard; the
    // first would connect the relay to itself where a row is left at 0.0.0.0.
    if (code == 0 &&
        (parsed.s_addr == htonl(INADDR_ANY) || SocketOps::isBroadcastAddress(parsed))) {
        code = EINVAL;
    }
    if (code) {
        FailLink(i, RelayFailure::Kind::Link, code,
                 QStringLiteral("Wrang IP address!\r\nError = %1.").arg(code));
        return;
    }
    code = SocketOps::startConnect(socket.get(), parsed, port);
    if (code != 0 && code != EINPROGRESS) {
        FailLink(i, RelayFailure::Kind::Link, code, connectFailureText(code));
        return;
    }
    LinkSlot &slot = m_links[static_cast<std::size_t>(i)];
    // A connect that ended at once turns the socket writable at once: both go the same way.
    slot.link.startConnecting(std::move(socket), m_clock() + m_connectTimeout);
    slot.writable =
        SocketWatch(slot.link.fd(), QSocketNotifier::Write, this, [this, i] { OnLinkWritable(i); });
    SetLinkState(i, LinkState::Connecting);
    EnsureSupervised();
}

void RelayEngine::CloseClient(int i)
{
    CancelRelink(i);
    LinkSlot &slot = m_links[static_cast<std::size_t>(i)];
    if (slot.link.state() == LinkState::None) {
        return;
    }
    slot.writable.release(); // lets go of the descriptor before it is closed
    slot.readable.release();
    slot.link.close();
    SetLinkState(i, LinkState::None);
}

void RelayEngine::OnLinkWritable(int i)
{
    ScoreboardLink &link = m_links[static_cast<std::size_t>(i)].link;
    if (link.state() != LinkState::Connecting) {
        ReplayJournal(i);
        return;
    }
    if (const int code = link.finishConnecting(cursorForNewReader(), m_clock())) {
        FailLink(i, RelayFailure::Kind::Link, code, connectFailureText(code));
        return;
    }
    LinkSlot &slot = m_links[static_cast<std::size_t>(i)];
    slot.readable =
        SocketWatch(link.fd(), QSocketNotifier::Read, this, [this, i] { OnLinkReadable(i); });
    SetLinkState(i, LinkState::Replaying);
    if (isIncomplete()) {
        Report(RelayFailure::Kind::MissedBeginning,
               QStringLiteral("Send data to client #%1").arg(i + 1),
               QStringLiteral("The journal no longer holds the beginning: scoreboard #%1 gets the "
                              "live stream from now on, without what came before.")
                   .arg(i + 1),
               i);
    }
    ReplayJournal(i);
}

void RelayEngine::ReplayJournal(int i)
{
    LinkSlot &slot = m_links[static_cast<std::size_t>(i)];
    const LinkState before = slot.link.state();
    const std::int64_t taken = slot.link.bytesTaken();
    const int code = slot.link.send(m_clock());
    // Runs it has finished can go now, not only once the next chunk carries it on.
    slot.link.leaveFinishedRuns();
    m_figures[static_cast<std::size_t>(i)].bytesSent += slot.link.bytesTaken() - taken;
    EnsureRatesSampled();
    if (code) {
        FailSending(i, code);
        return;
    }
    slot.writable.setEnabled(slot.link.waitsForRoom());
    if (slot.link.state() != before) {
        SetLinkState(i, slot.link.state());
    }
    EnsureSupervised();
}

void RelayEngine::OnLinkReadable(int i)
{
    LinkSlot &slot = m_links[static_cast<std::size_t>(i)];
    const int code =
        slot.link.discardIncoming(m_figures[static_cast<std::size_t>(i)].bytesReceived);
    if (code) {
        // Noticed now, while the stream may be idle, rather than at the next send.
        FailSending(i, code);
    }
}

void RelayEngine::FailSending(int i, int code)
{
    const ScoreboardLink &link = m_links[static_cast<std::size_t>(i)].link;
    if (link.state() == LinkState::Live) {
        // A live link whose scoreboard is gone or stuck closes; its cell shows it.
        OnLinkDied(i, code);
        return;
    }
    FailLink(i, RelayFailure::Kind::Replay, code,
             replayFailureText(code, link.chunksSent(), link.bytesSent(), m_nJournalCount,
                               m_nJournalBytes));
}

void RelayEngine::FailLink(int i, RelayFailure::Kind kind, int code, const QString &text)
{
    const bool willRetry = ScheduleRelink(i);
    m_relinks[static_cast<std::size_t>(i)]->down = !willRetry;
    NoteSlotFailure(i, code, text);
    NoteSlotState(i);
    const QString caption = kind == RelayFailure::Kind::Replay
                                ? QStringLiteral("Send data to client #%1").arg(i + 1)
                                : QStringLiteral("Init client #%1").arg(i + 1);
    Report(kind, caption, text, i, willRetry);
}

void RelayEngine::SetLinkState(int i, LinkState state)
{
    NoteSlotState(i);
    emit linkStateChanged(i, state);
    if (state == LinkState::Live) {
        OnLinkLive(i);
    }
}

void RelayEngine::RetireClientLink(int i)
{
    LinkSlot &slot = m_links[static_cast<std::size_t>(i)];
    m_relinks[static_cast<std::size_t>(i)]->down = false;
    if (slot.link.state() != LinkState::Live) {
        // Not yet linked: the Stop cancels it.
        CloseClient(i);
        return;
    }
    slot.writable.release();
    slot.readable.release();
    m_drainingLinks.push_back(DrainingLink{std::move(slot.link), SocketWatch(), SocketWatch(), i,
                                           m_clock() + m_drainTimeout});
    slot.link.close();
    SetLinkState(i, LinkState::None);

    const auto drain = std::prev(m_drainingLinks.end());
    drain->link.startDraining();
    drain->writable = SocketWatch(drain->link.fd(), QSocketNotifier::Write, this,
                                  [this, drain] { OnDrainWritable(drain); });
    drain->readable = SocketWatch(drain->link.fd(), QSocketNotifier::Read, this,
                                  [this, drain] { OnDrainReadable(drain); });
    OnDrainWritable(drain);
}

void RelayEngine::OnDrainReadable(std::list<DrainingLink>::iterator drain)
{
    std::int64_t received = 0;
    if (drain->link.discardIncoming(received) != 0) {
        // Its scoreboard is gone: nothing more can reach it.
        EndDrain(drain);
    }
}

void RelayEngine::EndDrain(std::list<DrainingLink>::iterator drain)
{
    drain->writable.release(); // lets go of the descriptor before it is closed
    drain->readable.release();
    m_drainingLinks.erase(drain);
}

void RelayEngine::OnDrainWritable(std::list<DrainingLink>::iterator drain)
{
    ScoreboardLink &link = drain->link;
    const int code = link.send(m_clock());
    if (code == 0 && !link.isDrained()) {
        drain->writable.setEnabled(link.waitsForRoom());
        EnsureSupervised();
        return;
    }
    if (code == 0) {
        drain->writable.release(); // lets go of the descriptor before it is closed
        drain->readable.release();
        link.closeInOrder();
    }
    EndDrain(drain);
}

void RelayEngine::SuperviseLinks()
{
    const auto now = m_clock();
    bool busy = false;
    for (int i = 0; i < slotCount(); ++i) {
        ScoreboardLink &link = m_links[static_cast<std::size_t>(i)].link;
        switch (link.state()) {
        case LinkState::None:
        case LinkState::Draining:
            break;
        case LinkState::Connecting:
            if (link.connectOverdue(now)) {
                FailLink(i, RelayFailure::Kind::Link, ETIMEDOUT, connectFailureText(ETIMEDOUT));
            } else {
                busy = true;
            }
            break;
        case LinkState::Replaying:
        case LinkState::Live:
            if (link.stalled(now, m_stallTimeout)) {
                FailSending(i, ETIMEDOUT);
                break;
            }
            // A send that the system was short of buffers for is tried again here.
            if (link.hasUnsent() && !link.waitsForRoom()) {
                ReplayJournal(i);
            }
            busy = busy || link.isBusy();
            break;
        }
    }
    for (auto drain = m_drainingLinks.begin(); drain != m_drainingLinks.end();) {
        const auto current = drain++;
        if (now >= current->deadline) {
            const int i = current->slot;
            EndDrain(current);
            emit drainCut(i);
        } else if (current->link.stalled(now, m_stallTimeout)) {
            EndDrain(current);
        } else {
            busy = true;
        }
    }
    if (!busy) {
        m_supervisor.stop();
    }
}

void RelayEngine::EnsureSupervised()
{
    if (!m_supervisor.isActive()) {
        m_supervisor.start();
    }
}
