#include "engine/ScoreboardSlot.h"

#include "engine/ScoreboardAddress.h"
#include "net/HostName.h"
#include "net/SocketOps.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <cerrno>

namespace {

QString connectFailureText(int code)
{
    return QStringLiteral("Can't connect to specified IP & port!\r\nError = %1.").arg(code);
}

QString wrongAddressText(int code)
{
    return QStringLiteral("Wrang IP address!\r\nError = %1.").arg(code);
}

QString lookupFailureText(const QString &name, const QString &reason)
{
    return QStringLiteral("cannot find host %1: %2").arg(name, reason);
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

// The moves a slot's state may make: any state may be closed, a closed or failed slot may
// connect, a link goes on from connecting to replaying to live, and any link may fail.
bool mayMove(ScoreboardSlot::State from, ScoreboardSlot::State to)
{
    using State = ScoreboardSlot::State;
    switch (to) {
    case State::Unused:
        return true;
    case State::Connecting:
        return from == State::Unused || from == State::Waiting || from == State::Down;
    case State::Replaying:
        return from == State::Connecting;
    case State::Live:
        return from == State::Replaying;
    case State::Waiting:
    case State::Down:
        return from == State::Connecting || from == State::Replaying || from == State::Live;
    }
    return false;
}

} // namespace

ScoreboardSlot::ScoreboardSlot(int index, const PacketJournal &journal, const RelayTimes &times,
                               QObject *parent)
    : QObject(parent)
    , m_index(index)
    , m_journal(journal)
    , m_times(times)
    , m_lookup(this)
    , m_relinkTimer(times.clock)
    , m_supervisor(times.clock)
{
    m_relinkTimer.setSingleShot(true);
    connect(&m_relinkTimer, &EngineTimer::timeout, this, [this] {
        m_isTry = true;
        startConnecting();
    });
    connect(&m_supervisor, &EngineTimer::timeout, this, &ScoreboardSlot::supervise);
    connect(&m_lookup, &HostLookup::found, this, &ScoreboardSlot::onHostFound);
    m_figures.since = m_times.wallTime();
}

ScoreboardSlot::LinkState ScoreboardSlot::linkState() const
{
    switch (m_state) {
    case State::Unused:
    case State::Down:
        return LinkState::None;
    case State::Connecting:
    case State::Waiting:
        return LinkState::Connecting;
    case State::Replaying:
        return LinkState::Replaying;
    case State::Live:
        return LinkState::Live;
    }
    return LinkState::None;
}

bool ScoreboardSlot::moveTo(State state)
{
    const bool allowed = mayMove(m_state, state);
    if (!allowed) {
        // Checked in every build: carrying on in a state that the slot's own code does not
        // expect could send from a closed link or leave one open that nothing watches.
        qCritical().noquote() << QStringLiteral("scoreboard %1: refused move from %2 to %3; "
                                                "its link is closed")
                                     .arg(m_index + 1)
                                     .arg(ScoreboardFigures::stateName(m_state),
                                          ScoreboardFigures::stateName(state));
        closeLink();
        m_relinkTimer.stop();
        state = State::Down;
    }
    const LinkState shown = linkState();
    if (state != m_state) {
        m_state = state;
        m_figures.state = state;
        m_figures.since = m_times.wallTime();
        if (state == State::Live || state == State::Unused) {
            m_figures.outageSince = QDateTime();
        }
    }
    if (linkState() != shown) {
        emit linkStateChanged(linkState());
    }
    return allowed;
}

void ScoreboardSlot::link(const QString &address, int port, const SerialLineSettings &serial,
                          const UdpOptions &udp)
{
    close();
    m_address = address;
    m_port = port;
    m_serialSettings = serial;
    m_udpOptions = udp;
    // A link asked for anew: its first failure is the observer's to answer.
    m_wasLive = false;
    m_isTry = false;
    startConnecting();
}

void ScoreboardSlot::startConnecting()
{
    m_attemptStarted = m_times.now();
    if (!moveTo(State::Connecting)) {
        return;
    }
    emit connecting(m_address, m_port, m_isTry);
    m_attemptDeadline = m_attemptStarted + m_times.connectTimeout;
    m_targets.clear();
    const ScoreboardAddress named = ScoreboardAddress::split(m_address);
    if (named.transport == ScoreboardAddress::Transport::Serial) {
        openSerial(named.target);
        return;
    }
    if (named.transport == ScoreboardAddress::Transport::Udp) {
        openUdp(named.target);
        return;
    }
    const std::string target = m_address.toStdString();
    SocketAddress literal;
    if (SocketAddress::parse(target, literal)) {
        // Neither the address of every interface nor one of many hosts can be a scoreboard; the
        // first would connect the relay to itself where a row is left at 0.0.0.0.
        if (literal.isUnspecified() || literal.isMulticast() ||
            (literal.family() == AF_INET && SocketOps::isBroadcastAddress(literal.ipv4()))) {
            fail(RelayFailure::Kind::Link, EINVAL, wrongAddressText(EINVAL));
            return;
        }
        m_targets.push_back(literal);
        connectNext();
        return;
    }
    if (!isHostName(target)) {
        fail(RelayFailure::Kind::Link, EINVAL, wrongAddressText(EINVAL));
        return;
    }
    // Looked up at every attempt: a relink follows a name whose record has changed.
    if (const int code = m_lookup.start(target)) {
        fail(RelayFailure::Kind::Link, code,
             lookupFailureText(m_address,
                               QStringLiteral("no thread to look it up (error %1)").arg(code)));
        return;
    }
    ensureSupervised();
}

void ScoreboardSlot::onHostFound(int code, const std::vector<SocketAddress> &addresses,
                                 const QString &reason)
{
    if (m_state != State::Connecting) {
        return;
    }
    if (code) {
        fail(RelayFailure::Kind::Link, code, lookupFailureText(m_address, reason));
        return;
    }
    m_targets = addresses;
    connectNext();
}

void ScoreboardSlot::connectNext()
{
    int code = EHOSTUNREACH;
    while (!m_targets.empty()) {
        const SocketAddress target = m_targets.front();
        m_targets.erase(m_targets.begin());
        UniqueFd socket;
        code = SocketOps::createTcpSocket(socket, target.family());
        if (code == 0) {
            code = SocketOps::makeNonBlocking(socket.get());
        }
        if (code == 0) {
            // What the source sends is forwarded as it comes; a scoreboard shows it at once.
            code = SocketOps::sendWithoutDelay(socket.get());
        }
        if (code) {
            fail(RelayFailure::Kind::Link, code,
                 QStringLiteral("Can't create socket!\r\nError = %1.").arg(code));
            return;
        }
        code = SocketOps::startConnect(socket.get(), target, m_port);
        if (code == 0 || code == EINPROGRESS) {
            // Each address left has an equal share of the attempt's time, so that one that never
            // answers leaves the next its chance.
            const auto now = m_times.now();
            const auto share = (m_attemptDeadline - now) / static_cast<int>(m_targets.size() + 1);
            // A connect that ended at once turns the socket writable at once: both go the same
            // way.
            m_link.startConnecting(std::move(socket), now + share);
            m_writable =
                SocketWatch(m_link.fd(), QSocketNotifier::Write, this, [this] { onWritable(); });
            ensureSupervised();
            return;
        }
    }
    fail(RelayFailure::Kind::Link, code, connectFailureText(code));
}

void ScoreboardSlot::openSerial(const QString &device)
{
    QString reason;
    if (!ScoreboardAddress{ScoreboardAddress::Transport::Serial, device}.check(reason)) {
        fail(RelayFailure::Kind::Link, EINVAL, reason);
        return;
    }
    auto *line = new SerialScoreboard(this);
    QString error;
    if (const int code =
            line->open(device, m_serialSettings, m_journal.cursorForNewReader(), error)) {
        delete line;
        fail(RelayFailure::Kind::Link, code, error);
        return;
    }
    m_serialLine = line;
    m_lineBytesCounted = 0;
    m_lineBytesReceivedCounted = 0;
    connect(line, &SerialScoreboard::progressed, this, [this, line] {
        if (line == m_serialLine && hasConnection()) {
            sendToLine();
        }
    });
    // Reported from inside the port's calls: handled once they have returned, and only if the
    // line is still this slot's.
    connect(
        line, &SerialScoreboard::failed, this,
        [this, line](int code, const QString &why) {
            if (line == m_serialLine && hasConnection()) {
                failSending(code);
                noteFailure(code, why); // what the port said, rather than its number alone
            }
        },
        Qt::QueuedConnection);
    if (!moveTo(State::Replaying)) {
        return;
    }
    warnIfBeginningMissed();
    sendToLine();
}

void ScoreboardSlot::sendToLine()
{
    m_serialLine->send(m_times.now());
    m_serialLine->leaveFinishedRuns();
    countLineBytes();
    if (m_state == State::Replaying && !m_serialLine->hasUnsent() &&
        !becomeLive(m_serialLine->bytesSent())) {
        return;
    }
    ensureSupervised();
}

void ScoreboardSlot::countLineBytes()
{
    const std::int64_t taken = m_serialLine->bytesTaken();
    if (taken != m_lineBytesCounted) {
        m_figures.bytesSent += taken - m_lineBytesCounted;
        m_lineBytesCounted = taken;
        emit bytesMoved();
    }
    m_figures.bytesReceived += m_serialLine->bytesReceived() - m_lineBytesReceivedCounted;
    m_lineBytesReceivedCounted = m_serialLine->bytesReceived();
}

void ScoreboardSlot::openUdp(const QString &destination)
{
    QString reason;
    if (!ScoreboardAddress{ScoreboardAddress::Transport::Udp, destination}.check(reason)) {
        fail(RelayFailure::Kind::Link, EINVAL, reason);
        return;
    }
    auto sender = std::make_unique<UdpScoreboard>();
    QString error;
    if (const int code =
            sender->open(destination, m_port, m_udpOptions, m_journal.cursorAtTail(), error)) {
        fail(RelayFailure::Kind::Link, code, error);
        return;
    }
    m_udp = std::move(sender);
    if (moveTo(State::Replaying)) {
        becomeLive(0);
    }
}

void ScoreboardSlot::sendDatagrams()
{
    const std::int64_t bytes = m_udp->bytesSent();
    const std::int64_t sent = m_udp->datagramsSent();
    const std::int64_t dropped = m_udp->datagramsDropped();
    m_udp->send();
    m_figures.datagramsSent += m_udp->datagramsSent() - sent;
    m_figures.datagramsDropped += m_udp->datagramsDropped() - dropped;
    if (m_udp->bytesSent() != bytes) {
        m_figures.bytesSent += m_udp->bytesSent() - bytes;
        emit bytesMoved();
    }
}

std::int64_t ScoreboardSlot::linkPosition() const
{
    if (m_serialLine) {
        return m_serialLine->journalPosition();
    }
    if (m_udp) {
        return m_udp->journalPosition();
    }
    return m_link.journalPosition();
}

void ScoreboardSlot::connectFailed(int code)
{
    if (m_targets.empty()) {
        fail(RelayFailure::Kind::Link, code, connectFailureText(code));
        return;
    }
    m_writable.release(); // lets go of the descriptor before it is closed
    m_link.close();
    connectNext();
}

void ScoreboardSlot::close()
{
    closeLink();
    m_relinkTimer.stop();
    // A failed link stays shown as down until it is linked again or unlinked.
    if (m_state != State::Down) {
        moveTo(State::Unused);
    }
}

void ScoreboardSlot::unlink()
{
    const bool wanted = linkState() != LinkState::None;
    closeLink();
    m_relinkTimer.stop();
    moveTo(State::Unused);
    if (wanted) {
        emit unlinked();
    }
}

void ScoreboardSlot::closeLink()
{
    m_writable.release(); // lets go of the descriptor before it is closed
    m_readable.release();
    m_bReadPaused = false;
    m_link.close();
    m_lookup.cancel();
    m_targets.clear();
    if (m_serialLine) {
        // Closed without waiting for what the line still holds.
        m_serialLine->close();
        m_serialLine->deleteLater(); // it may be what reported the failure that closes it
        m_serialLine = nullptr;
    }
    m_udp.reset();
}

void ScoreboardSlot::onWritable()
{
    if (m_state != State::Connecting) {
        ReplayJournal();
        return;
    }
    if (const int code = m_link.finishConnecting(m_journal.cursorForNewReader(), m_times.now())) {
        connectFailed(code);
        return;
    }
    m_targets.clear();
    m_readable = SocketWatch(m_link.fd(), QSocketNotifier::Read, this, [this] { onReadable(); });
    if (!moveTo(State::Replaying)) {
        return;
    }
    warnIfBeginningMissed();
    ReplayJournal();
}

void ScoreboardSlot::warnIfBeginningMissed()
{
    if (m_journal.isIncomplete()) {
        emit failed(RelayFailure{
            RelayFailure::Kind::MissedBeginning,
            QStringLiteral("Send data to client #%1").arg(m_index + 1),
            QStringLiteral("The journal no longer holds the beginning: scoreboard #%1 gets the "
                           "live stream from now on, without what came before.")
                .arg(m_index + 1),
            RelayFailure::Icon::Warning, m_index, false});
    }
}

void ScoreboardSlot::ReplayJournal()
{
    if (m_serialLine) {
        sendToLine();
        return;
    }
    if (m_udp) {
        sendDatagrams();
        return;
    }
    const std::int64_t taken = m_link.bytesTaken();
    const int code = m_link.send(m_times.now());
    // Runs it has finished can go now, not only once the next chunk carries it on.
    m_link.leaveFinishedRuns();
    if (m_link.bytesTaken() != taken) {
        m_figures.bytesSent += m_link.bytesTaken() - taken;
        emit bytesMoved();
    }
    if (code) {
        failSending(code);
        return;
    }
    m_writable.setEnabled(m_link.waitsForRoom());
    // A replay that has sent everything the journal holds has caught up: from now on the
    // scoreboard gets the stream as it comes.
    if (m_state == State::Replaying && !m_link.hasUnsent() && !becomeLive(m_link.bytesSent())) {
        return;
    }
    ensureSupervised();
}

bool ScoreboardSlot::becomeLive(std::int64_t bytesReplayed)
{
    if (!moveTo(State::Live)) {
        return false;
    }
    if (m_isTry) {
        ++m_figures.relinks;
    }
    m_wasLive = true;
    m_isTry = false;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_times.now() - m_attemptStarted);
    m_figures.bytesReplayed = bytesReplayed;
    emit established(m_figures.bytesReplayed, took.count());
    return true;
}

void ScoreboardSlot::onReadable()
{
    const auto now = m_times.now();
    if (const int code = m_link.discardIncoming(m_figures.bytesReceived, now)) {
        // Noticed now, while the stream may be idle, rather than at the next send.
        failSending(code);
        return;
    }
    if (m_link.readBudgetSpent(now)) {
        // A scoreboard that talks without pause is read again as the budget refills.
        m_readable.setEnabled(false);
        m_bReadPaused = true;
        ensureSupervised();
    }
}

void ScoreboardSlot::forward()
{
    const bool active = hasConnection();
    const std::int64_t limit = m_journal.limit();
    if (active && limit > 0 && m_journal.endOffset() - linkPosition() > limit) {
        // Further behind than the journal may hold: what it still needs would have to be kept
        // without end.
        failSending(ENOBUFS);
    } else if (active && (m_serialLine || m_udp || !m_link.waitsForRoom())) {
        // A link whose socket is full is woken when it has room: trying it now would be one
        // call for nothing.
        ReplayJournal();
    }
    for (auto drain = m_drains.begin(); limit > 0 && drain != m_drains.end();) {
        const auto current = drain++;
        if (m_journal.endOffset() - current->link.journalPosition() > limit) {
            // A drain is held to the limit too: the run it still sends from keeps every later
            // run alive with it.
            endDrain(current);
        }
    }
}

void ScoreboardSlot::leaveRunsBefore(std::int64_t runStart)
{
    if (hasConnection()) {
        // What it can take now it is given first, so that only a link really behind is cut.
        ReplayJournal();
    }
    if (hasConnection()) {
        if (m_serialLine) {
            m_serialLine->leaveFinishedRuns();
        } else if (m_udp) {
            m_udp->leaveFinishedRuns();
        } else {
            m_link.leaveFinishedRuns();
        }
        if (linkPosition() < runStart) {
            // It still needs a run that cannot be kept: cut, as the limit cuts a reader.
            failSending(ENOBUFS);
        }
    }
    endDrainsBefore(runStart);
}

void ScoreboardSlot::endDrainsBefore(std::int64_t runStart)
{
    for (auto drain = m_drains.begin(); drain != m_drains.end();) {
        const auto current = drain++;
        if (current->link.journalPosition() < runStart) {
            endDrain(current);
        }
    }
}

void ScoreboardSlot::failSending(int code)
{
    if (m_state == State::Live) {
        // A live link whose scoreboard is gone or stuck closes; its cell shows it.
        die(code);
        return;
    }
    fail(RelayFailure::Kind::Replay, code,
         m_serialLine
             ? replayFailureText(code, m_serialLine->chunksSent(), m_serialLine->bytesSent(),
                                 m_journal.count(), m_journal.bytes())
             : replayFailureText(code, m_link.chunksSent(), m_link.bytesSent(), m_journal.count(),
                                 m_journal.bytes()));
}

void ScoreboardSlot::fail(RelayFailure::Kind kind, int code, const QString &text)
{
    ++m_figures.connectFailures;
    noteFailure(code, text);
    const bool willRetry = closeAfterFailure();
    const QString caption = kind == RelayFailure::Kind::Replay
                                ? QStringLiteral("Send data to client #%1").arg(m_index + 1)
                                : QStringLiteral("Init client #%1").arg(m_index + 1);
    emit failed(RelayFailure{kind, caption, text, RelayFailure::Icon::Warning, m_index, willRetry});
}

void ScoreboardSlot::die(int code)
{
    noteFailure(code, QStringLiteral("the link died: error %1").arg(code));
    const bool relinking = closeAfterFailure();
    emit died(code, relinking);
}

bool ScoreboardSlot::closeAfterFailure()
{
    closeLink();
    const bool wanted = m_relink == Relink::Always || (m_relink == Relink::AfterLive && m_wasLive);
    if (!wanted) {
        moveTo(State::Down);
        return false;
    }
    m_relinkTimer.start(m_times.relinkDelay);
    // A refused move has called the try off again.
    return moveTo(State::Waiting);
}

void ScoreboardSlot::noteFailure(int code, const QString &text)
{
    m_figures.lastErrorCode = code;
    m_figures.lastError = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    m_figures.lastErrorAt = m_times.wallTime();
    if (!m_figures.outageSince.isValid()) {
        m_figures.outageSince = m_figures.lastErrorAt;
    }
}

void ScoreboardSlot::retire()
{
    m_relinkTimer.stop();
    if (m_state != State::Live || m_serialLine || m_udp) {
        // Not yet linked: the Stop cancels it. A serial line or UDP destination is closed: what
        // it has not taken would reach it at its own pace, past any deadline worth keeping.
        closeLink();
        moveTo(State::Unused);
        return;
    }
    m_writable.release();
    m_readable.release();
    m_drains.push_back(Drain{std::move(m_link), SocketWatch(), SocketWatch(),
                             m_times.now() + m_times.drainTimeout, false});
    m_link.close();
    m_bReadPaused = false;
    moveTo(State::Unused);

    const auto drain = std::prev(m_drains.end());
    drain->link.stayInRun();
    drain->writable = SocketWatch(drain->link.fd(), QSocketNotifier::Write, this,
                                  [this, drain] { onDrainWritable(drain); });
    drain->readable = SocketWatch(drain->link.fd(), QSocketNotifier::Read, this,
                                  [this, drain] { onDrainReadable(drain); });
    onDrainWritable(drain);
}

void ScoreboardSlot::onDrainWritable(DrainIterator drain)
{
    ScoreboardLink &link = drain->link;
    const int code = link.send(m_times.now());
    if (code == 0 && link.hasUnsent()) {
        drain->writable.setEnabled(link.waitsForRoom());
        ensureSupervised();
        return;
    }
    if (code == 0) {
        drain->writable.release(); // lets go of the descriptor before it is closed
        drain->readable.release();
        link.closeInOrder();
    }
    endDrain(drain);
}

void ScoreboardSlot::onDrainReadable(DrainIterator drain)
{
    const auto now = m_times.now();
    std::int64_t received = 0;
    if (drain->link.discardIncoming(received, now) != 0) {
        // Its scoreboard is gone: nothing more can reach it.
        endDrain(drain);
    } else if (drain->link.readBudgetSpent(now)) {
        drain->readable.setEnabled(false);
        drain->readPaused = true;
        ensureSupervised();
    }
}

void ScoreboardSlot::endDrain(DrainIterator drain)
{
    drain->writable.release(); // lets go of the descriptor before it is closed
    drain->readable.release();
    m_drains.erase(drain);
}

void ScoreboardSlot::endDrains()
{
    while (!m_drains.empty()) {
        endDrain(m_drains.begin());
    }
}

void ScoreboardSlot::supervise()
{
    const auto now = m_times.now();
    bool busy = false;
    switch (m_state) {
    case State::Unused:
    case State::Waiting:
    case State::Down:
        break;
    case State::Connecting:
        if (m_lookup.isPending() && now >= m_attemptDeadline) {
            fail(RelayFailure::Kind::Link, ETIMEDOUT,
                 lookupFailureText(
                     m_address,
                     QStringLiteral("no answer within %1 s")
                         .arg(static_cast<double>(m_times.connectTimeout.count()) / 1000.0)));
        } else if (!m_lookup.isPending() && m_link.connectOverdue(now)) {
            connectFailed(ETIMEDOUT);
            busy = m_state == State::Connecting;
        } else {
            busy = true;
        }
        break;
    case State::Replaying:
    case State::Live:
        if (m_udp) {
            break;
        }
        if (m_serialLine) {
            // A line held by flow control is given the same time as a scoreboard that reads
            // nothing.
            countLineBytes();
            if (m_serialLine->stalled(now, m_times.stallTimeout)) {
                failSending(ETIMEDOUT);
                break;
            }
            busy = m_serialLine->isBusy();
            break;
        }
        if (m_link.stalled(now, m_times.stallTimeout)) {
            failSending(ETIMEDOUT);
            break;
        }
        // A send that the system was short of buffers for is tried again here.
        if (m_link.hasUnsent() && !m_link.waitsForRoom()) {
            ReplayJournal();
        }
        if (m_bReadPaused && hasConnection()) {
            // Its end is noticed now, not once what it sent before has been read at the bound.
            if (const int code = m_link.endedUnread()) {
                failSending(code);
                break;
            }
            if (!m_link.readBudgetSpent(now)) {
                m_bReadPaused = false;
                m_readable.setEnabled(true);
            }
        }
        busy = m_link.isBusy() || m_bReadPaused;
        break;
    }
    for (auto drain = m_drains.begin(); drain != m_drains.end();) {
        const auto current = drain++;
        if (now >= current->deadline) {
            endDrain(current);
            emit drainCut();
        } else if (current->link.stalled(now, m_times.stallTimeout) ||
                   (current->readPaused && current->link.endedUnread() != 0)) {
            endDrain(current);
        } else {
            if (current->readPaused && !current->link.readBudgetSpent(now)) {
                current->readPaused = false;
                current->readable.setEnabled(true);
            }
            busy = true;
        }
    }
    if (!busy) {
        m_supervisor.stop();
    }
}

void ScoreboardSlot::ensureSupervised()
{
    if (!m_supervisor.isActive()) {
        m_supervisor.start(m_times.supervisePeriod);
    }
}

bool ScoreboardSlot::sampleRate()
{
    ScoreboardFigures &figures = m_figures;
    figures.rateAt = (figures.rateAt + 1) % static_cast<int>(figures.sentAtSecond.size());
    figures.sentAtSecond[static_cast<std::size_t>(figures.rateAt)] = figures.bytesSent;
    return std::any_of(figures.sentAtSecond.begin(), figures.sentAtSecond.end(),
                       [&](std::int64_t sent) { return sent != figures.bytesSent; });
}
