#include "engine/ScoreboardSlot.h"

#include "boards/BoardKinds.h"
#include "engine/SystemWords.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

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
        if (!hasConnection()) {
            m_figures.secondsBehind = 0; // no link that could be behind
        }
    }
    if (linkState() != shown) {
        emit linkStateChanged(linkState());
    }
    return allowed;
}

void ScoreboardSlot::link(const BoardTarget &target)
{
    close();
    m_target = target;
    // A link asked for anew: its first failure is the observer's to answer.
    m_wasLive = false;
    m_isTry = false;
    startConnecting();
}

void ScoreboardSlot::link(const QString &address, int port)
{
    link(BoardKinds::target(address, port));
}

void ScoreboardSlot::adopt(const BoardTarget &target, const BoardMaker &make)
{
    close();
    m_target = target;
    m_wasLive = false;
    m_isTry = false;
    startConnecting(make);
}

void ScoreboardSlot::startConnecting(const BoardMaker &make)
{
    m_attemptStarted = m_times.now();
    if (!moveTo(State::Connecting)) {
        return;
    }
    emit connecting(m_target.address, m_target.port, m_isTry);
    const BoardServices services{m_lookup, [clock = m_times.clock] {
                                     return clock->now();
                                 }};
    m_board = make ? make(services, this)
                   : BoardKinds::of(m_target.address).make(m_target, services, this);
    m_takenCounted = 0;
    m_receivedCounted = 0;
    m_datagramsCounted = 0;
    m_droppedCounted = 0;
    connect(m_board, &BoardLink::opened, this, &ScoreboardSlot::onOpened);
    connect(m_board, &BoardLink::failed, this, &ScoreboardSlot::onOpenFailed);
    connect(m_board, &BoardLink::broke, this, &ScoreboardSlot::onBroke);
    connect(m_board, &BoardLink::progressed, this, [this] {
        if (hasConnection()) {
            ReplayJournal();
        }
    });
    connect(m_board, &BoardLink::counted, this, [this] {
        countBoard();
        if (m_board && m_board->isBusy()) {
            ensureSupervised();
        }
    });
    m_board->open(m_attemptStarted, m_attemptStarted + m_times.connectTimeout);
    if (m_state == State::Connecting) {
        ensureSupervised();
    }
}

void ScoreboardSlot::onOpened()
{
    if (m_state != State::Connecting) {
        return;
    }
    const ReplayPolicy policy = replayPolicy();
    const auto now = m_times.now();
    m_openedAt = now;
    m_board->begin(policy.cursorIn(m_journal, now), now);
    if (!moveTo(State::Replaying)) {
        return;
    }
    // Only a board that wants the whole run misses its beginning.
    if (policy.kind == ReplayPolicy::Kind::Run) {
        warnIfBeginningMissed();
    }
    ReplayJournal();
}

void ScoreboardSlot::onOpenFailed(int code, const QString &text)
{
    if (m_state == State::Connecting) {
        fail(RelayFailure::Kind::Link, code, text);
    }
}

void ScoreboardSlot::onBroke(int code, const QString &why)
{
    if (!hasConnection()) {
        return;
    }
    failSending(code);
    if (!why.isEmpty()) {
        noteFailure(code, why); // what the board said, rather than its number alone
    }
}

ReplayPolicy ScoreboardSlot::replayPolicy() const
{
    return m_target.replay.value_or(BoardKinds::of(m_target.address).defaultReplay);
}

void ScoreboardSlot::noteBehind()
{
    const auto arrived = m_board && hasConnection() ? m_board->oldestUnsentArrival() : std::nullopt;
    m_figures.secondsBehind =
        arrived ? std::chrono::duration<double>(m_times.now() - *arrived).count() : 0.0;
}

void ScoreboardSlot::countBoard()
{
    noteBehind();
    if (!m_board) {
        return;
    }
    const std::int64_t taken = m_board->bytesTaken();
    m_figures.bytesReceived += m_board->bytesReceived() - m_receivedCounted;
    m_receivedCounted = m_board->bytesReceived();
    m_figures.datagramsSent += m_board->datagramsSent() - m_datagramsCounted;
    m_datagramsCounted = m_board->datagramsSent();
    m_figures.datagramsDropped += m_board->datagramsDropped() - m_droppedCounted;
    m_droppedCounted = m_board->datagramsDropped();
    if (taken != m_takenCounted) {
        m_figures.bytesSent += taken - m_takenCounted;
        m_takenCounted = taken;
        emit bytesMoved();
    }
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
    if (!m_board) {
        return;
    }
    m_board->disconnect(this);
    // Closed without waiting for what it still holds.
    m_board->close();
    m_board->deleteLater(); // it may be what reported the failure that closes it
    m_board = nullptr;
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
    const int code = m_board->send(m_times.now());
    // Runs it has finished can go now, not only once the next chunk carries it on.
    m_board->leaveFinishedRuns();
    countBoard();
    if (code) {
        failSending(code);
        return;
    }
    // A replay that has sent everything the journal holds has caught up: from now on the
    // scoreboard gets the stream as it comes.
    if (m_state == State::Replaying && !m_board->hasUnsent() && !becomeLive(m_board->bytesSent())) {
        return;
    }
    ensureSupervised();
}

bool ScoreboardSlot::becomeLive(std::int64_t bytesReplayed)
{
    if (!moveTo(State::Live)) {
        return false;
    }
    // A relink is a link that had been up made again; a board's first link is none.
    if (m_isTry && m_wasLive) {
        ++m_figures.relinks;
    }
    m_wasLive = true;
    m_isTry = false;
    using std::chrono::milliseconds;
    const auto replay = std::chrono::duration_cast<milliseconds>(m_times.now() - m_openedAt);
    const auto open = std::chrono::duration_cast<milliseconds>(m_openedAt - m_attemptStarted);
    m_figures.bytesReplayed = bytesReplayed;
    emit established(m_figures.bytesReplayed, replay.count(), open.count());
    return true;
}

void ScoreboardSlot::forward()
{
    const bool active = hasConnection();
    const std::int64_t limit = m_journal.limit();
    if (active && limit > 0 && m_journal.endOffset() - m_board->position() > limit) {
        // Further behind than the journal may hold: what it still needs would have to be kept
        // without end.
        failSending(ENOBUFS);
    } else if (active && !m_board->waitsForRoom()) {
        // A board that is full tells when it has room: trying it now would be one call for
        // nothing.
        ReplayJournal();
    }
    for (auto drain = m_drains.begin(); limit > 0 && drain != m_drains.end();) {
        const auto current = drain++;
        if (m_journal.endOffset() - current->board->position() > limit) {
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
        m_board->leaveFinishedRuns();
        if (m_board->position() < runStart) {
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
        if (current->board->position() < runStart) {
            endDrain(current);
        }
    }
}

void ScoreboardSlot::failSending(int code, const QString &why)
{
    if (m_state == State::Live) {
        // A live link whose scoreboard is gone or stuck closes; its cell shows it.
        die(code, why);
        return;
    }
    fail(RelayFailure::Kind::Replay, code,
         replayFailureText(code, m_board->chunksSent(), m_board->bytesSent(), m_journal.count(),
                           m_journal.bytes()));
    if (!why.isEmpty()) {
        noteFailure(code, why);
    }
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

void ScoreboardSlot::die(int code, const QString &why)
{
    noteFailure(code, why.isEmpty() ? QStringLiteral("the link died: error %1%2")
                                          .arg(code)
                                          .arg(SystemWords::inParentheses(code))
                                    : why);
    const bool relinking = closeAfterFailure();
    emit died(code, relinking, why);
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
    // As the log says it: on one line, with the system's words for its number.
    m_figures.lastError =
        SystemWords::added(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    m_figures.lastErrorAt = m_times.wallTime();
    if (!m_figures.outageSince.isValid()) {
        m_figures.outageSince = m_figures.lastErrorAt;
    }
}

void ScoreboardSlot::retire()
{
    m_relinkTimer.stop();
    if (m_state != State::Live || !m_board->abilities().drains) {
        // Not yet linked: the Stop cancels it. A board that does not drain is closed.
        closeLink();
        moveTo(State::Unused);
        return;
    }
    BoardLink *board = std::exchange(m_board, nullptr);
    board->disconnect(this);
    m_drains.push_back(Drain{board, m_times.now() + m_times.drainTimeout});
    moveTo(State::Unused);

    const auto drain = std::prev(m_drains.end());
    board->stayInRun();
    connect(board, &BoardLink::progressed, this, [this, drain] { onDrainProgress(drain); });
    // Its board is gone: nothing more can reach it.
    connect(board, &BoardLink::broke, this, [this, drain] { endDrain(drain); });
    connect(board, &BoardLink::counted, this, [this, board] {
        if (board->isBusy()) {
            ensureSupervised();
        }
    });
    onDrainProgress(drain);
}

void ScoreboardSlot::onDrainProgress(DrainIterator drain)
{
    BoardLink &board = *drain->board;
    const int code = board.send(m_times.now());
    if (code == 0 && board.hasUnsent()) {
        ensureSupervised();
        return;
    }
    if (code == 0) {
        board.closeInOrder();
    }
    endDrain(drain);
}

void ScoreboardSlot::endDrain(DrainIterator drain)
{
    drain->board->disconnect(this);
    drain->board->close();
    drain->board->deleteLater(); // it may be what reported its end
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
        // A board whose open has taken too long tells it as its failure.
        m_board->check(now);
        busy = m_state == State::Connecting;
        break;
    case State::Replaying:
    case State::Live:
        countBoard();
        // A board that takes nothing is given up, be it a scoreboard that reads nothing or a
        // line held by flow control.
        if (m_board->stalled(now, m_times.stallTimeout)) {
            failSending(ETIMEDOUT, m_board->stallReason());
            break;
        }
        // A send that the system was short of buffers for is tried again here.
        if (m_board->retriesSend()) {
            ReplayJournal();
        }
        if (!hasConnection()) {
            break;
        }
        if (const int code = m_board->check(now)) {
            failSending(code);
            break;
        }
        busy = m_board->isBusy();
        break;
    }
    for (auto drain = m_drains.begin(); drain != m_drains.end();) {
        const auto current = drain++;
        if (now >= current->deadline) {
            endDrain(current);
            emit drainCut();
        } else if (current->board->stalled(now, m_times.stallTimeout) ||
                   current->board->check(now) != 0) {
            endDrain(current);
        } else {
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
    noteBehind();
    ScoreboardFigures &figures = m_figures;
    figures.rateAt = (figures.rateAt + 1) % static_cast<int>(figures.sentAtSecond.size());
    figures.sentAtSecond[static_cast<std::size_t>(figures.rateAt)] = figures.bytesSent;
    return std::any_of(figures.sentAtSecond.begin(), figures.sentAtSecond.end(),
                       [&](std::int64_t sent) { return sent != figures.bytesSent; });
}
