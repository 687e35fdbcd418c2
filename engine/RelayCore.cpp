#include "engine/RelayCore.h"
#include "net/SocketOps.h"

#include <QDebug>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

namespace {

// The journal keeps what arrives in chunks of at most this many bytes.
constexpr int kChunkBytes = 4096;
// Runs whose records are kept: a follower further behind than that many runs starts afresh.
constexpr std::size_t kRunsRecorded = 8;

} // namespace

RelayCore::RelayCore(int slotCount, std::unique_ptr<PacketJournal> journal, const RelayTimes &times,
                     QObject *parent)
    : QObject(parent)
    , m_journal(journal ? std::move(journal) : std::make_unique<PacketJournal>())
    , m_times(times)
    , m_rateTimer(times.clock)
{
    // Chunks arrive on the engine's clock, which a test may set after this.
    m_journal->setClock([&times] { return times.now(); });
    for (int i = 0; i < slotCount; ++i) {
        auto *slot = new ScoreboardSlot(i, *m_journal, times, this);
        m_slots.emplace_back(slot);
        connect(slot, &ScoreboardSlot::bytesMoved, this, &RelayCore::EnsureRatesSampled);
    }
    connect(&m_rateTimer, &EngineTimer::timeout, this, &RelayCore::SampleRates);
}

void RelayCore::beginRun()
{
    if (std::exchange(m_bContinueRun, false) && currentRun()) {
        return; // a failover is no new run
    }
    m_journal->JournalClear();
    m_bIncompleteReported = false;
    m_bHoldReported = false;
    RecordRun(NewRunIdentity(), m_journal->endOffset());
    DeferBlockAhead();
}

void RelayCore::DeferBlockAhead()
{
    // The run's first block is taken for its first bytes: the next one is made once they have
    // been sent, not while they are.
    m_journal->deferAhead();
    m_bAheadDeferred = true;
}

void RelayCore::followRun(const RunIdentity &run, std::int64_t offset)
{
    m_bContinueRun = false;
    m_journal->JournalClear();
    m_bIncompleteReported = false;
    m_bHoldReported = false;
    RecordRun(run, m_journal->endOffset() - offset);
    DeferBlockAhead();
}

RunIdentity RelayCore::NewRunIdentity() const
{
    // Odd, so never 0: the follower protocol's "no run".
    return RunIdentity{QRandomGenerator::global()->generate64() | 1,
                       m_times.wallTime().toMSecsSinceEpoch(), m_sourceFigures.peer};
}

void RelayCore::RecordRun(const RunIdentity &identity, std::int64_t base)
{
    m_runs.push_back(RunRecord{identity, m_journal->clearCount(), base});
    if (m_runs.size() > kRunsRecorded) {
        m_runs.pop_front();
    }
}

const RelayCore::RunRecord *RelayCore::runOf(std::int64_t clears) const
{
    for (auto run = m_runs.rbegin(); run != m_runs.rend(); ++run) {
        if (run->clears == clears) {
            return &*run;
        }
    }
    return nullptr;
}

bool RelayCore::moveSource(SourceFigures::State state, SourceFigures figures)
{
    const SourceFigures::State from = m_sourceFigures.state;
    if (!SourceFigures::mayMove(from, state)) {
        // Checked in every build: a source told as there twice, say, would count its figures
        // from the wrong moment.
        qCritical().noquote() << QStringLiteral("source %1: refused move from %2 to %3")
                                     .arg(m_sourceFigures.peer, SourceFigures::stateName(from),
                                          SourceFigures::stateName(state));
        return false;
    }
    const bool wasConnected = m_sourceFigures.isConnected();
    figures.state = state;
    m_sourceFigures = figures;
    if (m_sourceFigures.isConnected() != wasConnected) {
        emit sourceConnectedChanged(!wasConnected);
    }
    return true;
}

void RelayCore::sourceConnected(const SourceIdentity &source)
{
    // Its figures are its own from now on; what it was last lost for stays to be seen.
    SourceFigures figures;
    static_cast<SourceIdentity &>(figures) = source;
    figures.since = m_times.wallTime();
    figures.lastFailure = m_sourceFigures.lastFailure;
    figures.lastFailureAt = m_sourceFigures.lastFailureAt;
    moveSource(SourceFigures::State::Connected, figures);
    // Memory given back while the relay was idle is made ready again before the source's first
    // bytes need it.
    m_journal->prepareAhead(m_times.journalIdleRelease);
}

void RelayCore::sourceFailed(const SourceIdentity &source, const QString &why)
{
    SourceFigures figures = m_sourceFigures;
    const bool wasLost = figures.state == SourceFigures::State::Lost;
    static_cast<SourceIdentity &>(figures) = source;
    if (!wasLost) {
        figures.since = m_times.wallTime();
    }
    // A failure that repeats at each try is the same failure: its time is when it began.
    if (!wasLost || figures.lastFailure != why) {
        figures.lastFailure = why;
        figures.lastFailureAt = m_times.wallTime();
    }
    moveSource(SourceFigures::State::Lost, figures);
}

void RelayCore::sourceEnded()
{
    if (std::exchange(m_bAheadDeferred, false)) {
        m_journal->endDeferral(); // a run that never got as far as its first send
    }
    if (m_sourceFigures.state == SourceFigures::State::Absent) {
        return;
    }
    SourceFigures figures;
    figures.lastFailure = m_sourceFigures.lastFailure;
    figures.lastFailureAt = m_sourceFigures.lastFailureAt;
    moveSource(SourceFigures::State::Absent, figures);
}

std::size_t RelayCore::append(const char *data, std::size_t count, bool mayWait)
{
    // Chunked as receives of kChunkBytes each would have brought it: a message that arrives
    // on its own stays one chunk.
    if (!currentRun() && count > 0) {
        // Bytes of a source that began no run (the first after a Start): they begin one.
        RecordRun(NewRunIdentity(), m_journal->endOffset());
    }
    std::size_t kept = 0;
    std::int64_t chunks = 0;
    while (kept < count) {
        const char *bytes = data + kept;
        const int length = static_cast<int>(std::min<std::size_t>(kChunkBytes, count - kept));
        if (!m_journal->JournalAppend(bytes, length)) {
            if (mayWait && HasReadingLinks()) {
                // Readers still hold older runs, and there is no memory for a new one: they
                // free it as they go on, so the rest waits for them rather than cutting them.
                break;
            }
            // Nobody to wait for: the live stream matters more than the past, so the past goes
            // and the chunk is kept after all. Only without memory for even that is it lost.
            DropThePast();
            if (!m_journal->JournalAppend(bytes, length)) {
                ++m_sourceFigures.chunksLost;
            }
        }
        ++chunks;
        kept += static_cast<std::size_t>(length);
    }
    CountKept(kept, chunks, kept == count);
    return kept;
}

SourceSink::ReceiveRoom RelayCore::receiveRoom(iovec *slices, int maxSlices, std::size_t most,
                                               bool mayWait)
{
    ReceiveRoom room;
    room.slices = m_journal->JournalTailRoom(slices, maxSlices, most, kChunkBytes);
    if (room.slices == 0 && mayWait && HasReadingLinks()) {
        // As append: the readers free the older runs as they go on, so the source waits.
        if (m_sourceFigures.state == SourceFigures::State::Connected) {
            HoldBackSource();
        }
        // Readers that have finished the older runs leave them now, not when a chunk carries
        // them on: their memory is what the source waits for.
        for (const auto &slot : m_slots) {
            slot->forward();
        }
        room.held = true;
    } else if (room.slices == 0) {
        DropThePast();
        room.slices = m_journal->JournalTailRoom(slices, maxSlices, most, kChunkBytes);
    }
    if (room.slices == 0 && m_journal->isIncomplete() && !m_bIncompleteReported) {
        ReportIncompleteJournal();
    }
    return room;
}

void RelayCore::keepReceived(std::size_t count)
{
    CountKept(count, m_journal->JournalKeepTail(count), true);
}

void RelayCore::CountKept(std::size_t count, std::int64_t chunks, bool whole)
{
    m_sourceFigures.chunks += chunks;
    m_sourceFigures.bytes += static_cast<std::int64_t>(count);
    m_nBytesReceived += static_cast<std::int64_t>(count);
    if (m_journal->isIncomplete() && !m_bIncompleteReported) {
        ReportIncompleteJournal();
    }
    // A source held back stays so until an offer is kept whole; what a source that has gone
    // still offers holds nothing back.
    if (!whole && m_sourceFigures.state == SourceFigures::State::Connected) {
        HoldBackSource();
    } else if (whole && m_sourceFigures.state == SourceFigures::State::HeldBack) {
        moveSource(SourceFigures::State::Connected, m_sourceFigures); // read again
    }
}

void RelayCore::forward()
{
    eachSlot([](ScoreboardSlot &slot) { slot.forward(); });
    if (std::exchange(m_bAheadDeferred, false)) {
        m_journal->endDeferral();
    }
    // The scoreboards first: whatever observes the journal runs on this thread too.
    emit journalChanged(m_journal->count(), m_journal->bytes());
}

void RelayCore::HoldBackSource()
{
    moveSource(SourceFigures::State::HeldBack, m_sourceFigures);
    ++m_nSourceHolds;
    if (!m_bHoldReported) {
        m_bHoldReported = true;
        emit sourceHeldBack();
    }
    // Drains of a stopped server still need an older run: they are not waited for.
    const std::int64_t currentStart = m_journal->currentRun()->startOffset;
    eachSlot([&](ScoreboardSlot &slot) { slot.endDrainsBefore(currentStart); });
}

void RelayCore::DropThePast()
{
    const std::int64_t currentStart = m_journal->currentRun()->startOffset;
    eachSlot([&](ScoreboardSlot &slot) { slot.leaveRunsBefore(currentStart); });
}

bool RelayCore::HasReadingLinks() const
{
    bool reading = false;
    eachSlot([&](const ScoreboardSlot &slot) {
        reading = reading || slot.state() == ScoreboardSlot::State::Replaying ||
                  slot.state() == ScoreboardSlot::State::Live;
    });
    return reading;
}

void RelayCore::ReportIncompleteJournal()
{
    m_bIncompleteReported = true;
    const std::int64_t bytes = m_journal->bytes();
    const std::int64_t limit = m_journal->limit();
    emit journalFull(bytes);
    // The journal counts every byte since the source connected: past the limit, it was the
    // limit that stopped it.
    const QString cause =
        limit > 0 && bytes > limit
            ? QStringLiteral("The journal is full (%1 MiB)").arg(limit / kMebibyte)
            : QStringLiteral("There is no memory left for the journal");
    emit failed(RelayFailure{
        RelayFailure::Kind::JournalIncomplete, QStringLiteral("Tresqual"),
        cause + QStringLiteral(": from now on it keeps only what arrives.\r\nLinked "
                               "scoreboards still get every byte; a scoreboard linked from "
                               "now on gets the live stream only, without the beginning."),
        RelayFailure::Icon::Warning, -1, false});
}

ScoreboardSlot *RelayCore::addGuest()
{
    auto *guest = new ScoreboardSlot(-1, *m_journal, m_times, this);
    m_guests.emplace_back(guest);
    connect(guest, &ScoreboardSlot::bytesMoved, this, &RelayCore::EnsureRatesSampled);
    return guest;
}

void RelayCore::removeGuest(ScoreboardSlot *guest)
{
    const auto found = std::find_if(m_guests.begin(), m_guests.end(),
                                    [guest](const auto &slot) { return slot.get() == guest; });
    if (found == m_guests.end()) {
        return;
    }
    guest->disconnect();
    guest->close();
    // Swapped to the end: the order of the guests is no one's.
    std::iter_swap(found, std::prev(m_guests.end()));
    // It may be what reported the end that removes it.
    m_guests.back().release()->deleteLater();
    m_guests.pop_back();
}

void RelayCore::retireLinks()
{
    eachSlot([](ScoreboardSlot &slot) { slot.retire(); });
}

void RelayCore::endDrains()
{
    for (const auto &slot : m_slots) {
        slot->endDrains();
    }
}

bool RelayCore::hasDrainingLinks() const
{
    return std::any_of(m_slots.begin(), m_slots.end(),
                       [](const auto &slot) { return slot->hasDrains(); });
}

bool RelayCore::isOwnLink(const SocketAddress &peer, const SocketAddress &local) const
{
    // Both ends must match: a port of one end is used again for connections to other places. A
    // listener on :: sees a link made over IPv4 as ::ffff:a.b.c.d, which matches as a.b.c.d.
    return std::any_of(m_slots.begin(), m_slots.end(), [&](const auto &slot) {
        const int link = slot->linkDescriptor();
        SocketAddress linkEnd;
        SocketAddress linkPeer;
        return link >= 0 && SocketOps::localAddress(link, linkEnd) == 0 &&
               SocketOps::peerAddress(link, linkPeer) == 0 && linkEnd == peer && linkPeer == local;
    });
}

void RelayCore::EnsureRatesSampled()
{
    if (!m_rateTimer.isActive()) {
        m_rateTimer.start(m_times.rateSamplePeriod);
    }
}

void RelayCore::SampleRates()
{
    bool moving = false;
    eachSlot([&](ScoreboardSlot &slot) { moving = slot.sampleRate() || moving; });
    // Once every rate has been 0 for a whole window, nothing needs sampling until bytes move.
    if (!moving) {
        m_rateTimer.stop();
    }
}
