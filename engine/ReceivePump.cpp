// The receive pump: the source's bytes into the journal, and on to every link.

#include "engine/RelayEngine.h"
#include "net/SocketOps.h"

#include <algorithm>
#include <cerrno>

namespace {

// One wake-up by arriving data takes at most this many receives before the links are sent
// what came, so that a source that never pauses cannot keep the thread to itself.
constexpr int kReceivesPerBurst = 8;
// The journal keeps what arrives in chunks of at most this many bytes.
constexpr int kChunkBytes = 4096;

} // namespace

void RelayEngine::ReceiveAndForward()
{
    if (!m_sockSource.isOpen()) {
        return;
    }
    std::size_t received = 0;
    for (int k = 0; k < kReceivesPerBurst; ++k) {
        const std::size_t count = ReceiveFromSource();
        received += count;
        // A receive that left room in the buffer took all there was; one that found the end
        // of the stream has closed the source; a held source receives nothing.
        if (count < m_receiveBuffer.size()) {
            break;
        }
    }
    if (received > 0) {
        ForwardToLinks();
    }
    if (!m_sockSource.isOpen()) {
        OnSourceLost();
    }
}

void RelayEngine::ForwardToLinks()
{
    for (const auto &slot : m_slots) {
        slot->forward();
    }
    // The scoreboards first: whatever observes the journal runs on this thread too.
    emit journalChanged(journalCount(), journalBytes());
}

std::size_t RelayEngine::ReceiveFromSource()
{
    if (isSourceHeld()) {
        // The buffer still holds what waits to be kept.
        return 0;
    }
    const SocketOps::Transfer received =
        SocketOps::receiveSome(m_sockSource.get(), m_receiveBuffer.data(), m_receiveBuffer.size());
    if (received.count < 0 && received.error == EAGAIN) {
        return 0;
    }
    if (received.count <= 0) {
        // The end of the stream, or a failed connection from which no byte can ever come
        // again: either way the source is gone.
        CloseSource();
        return 0;
    }
    if (!m_bSourceHasSpoken) {
        // The journal is the new source's from its first byte on. Until then a connection that
        // closes silent (a probe, a port scan) has changed nothing.
        BeginSourceRun();
    }
    const auto count = static_cast<std::size_t>(received.count);
    const std::size_t kept = KeepSourceBytes(m_receiveBuffer.data(), count, true);
    if (kept < count) {
        HoldSource(kept, count);
    }
    return count;
}

void RelayEngine::BeginSourceRun()
{
    m_bSourceHasSpoken = true;
    m_journal->JournalClear();
    m_bIncompleteReported = false;
    m_bHoldReported = false;
}

std::size_t RelayEngine::KeepSourceBytes(const char *data, std::size_t count, bool mayWait)
{
    m_sourceLastHeard = std::chrono::steady_clock::now();
    // Chunked as receives of kChunkBytes each would have brought it: a message that arrives
    // on its own stays one chunk.
    std::size_t kept = 0;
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
        ++m_sourceFigures.chunks;
        kept += static_cast<std::size_t>(length);
    }
    m_sourceFigures.bytes += static_cast<std::int64_t>(kept);
    if (m_journal->isIncomplete() && !m_bIncompleteReported) {
        ReportIncompleteJournal();
    }
    return kept;
}

bool RelayEngine::HasReadingLinks() const
{
    return std::any_of(m_slots.begin(), m_slots.end(), [](const auto &slot) {
        return slot->state() == ScoreboardSlot::State::Replaying ||
               slot->state() == ScoreboardSlot::State::Live;
    });
}

void RelayEngine::HoldSource(std::size_t from, std::size_t to)
{
    m_nHeldFrom = from;
    m_nHeldTo = to;
    m_nHeldClears = m_journal->clearCount();
    NoteSourceHeld();
    // Unread, the source's bytes fill its connection's window and its sender waits.
    m_notifySourceReadable.setEnabled(false);
    // Drains of a stopped server are not waited for: they end as they did before.
    const std::int64_t currentStart = m_journal->currentRun()->startOffset;
    for (const auto &slot : m_slots) {
        slot->endDrainsBefore(currentStart);
    }
    m_sourceHoldTimer.start();
}

void RelayEngine::NoteSourceHeld()
{
    ++m_nSourceHolds;
    if (!m_bHoldReported) {
        m_bHoldReported = true;
        emit sourceHeldBack();
    }
}

void RelayEngine::ResumeHeldSource()
{
    // Bytes held for a journal that has been cleared since (a new Start) belong to nobody.
    if (isSourceHeld() && m_journal->clearCount() == m_nHeldClears) {
        const std::size_t kept =
            KeepSourceBytes(m_receiveBuffer.data() + m_nHeldFrom, m_nHeldTo - m_nHeldFrom, true);
        m_nHeldFrom += kept;
        if (kept > 0) {
            ForwardToLinks();
        }
        if (isSourceHeld()) {
            return;
        }
    }
    m_nHeldFrom = 0;
    m_nHeldTo = 0;
    m_sourceHoldTimer.stop();
    // What came meanwhile wakes the pump again at once.
    m_notifySourceReadable.setEnabled(true);
    CheckTakeover();
}

void RelayEngine::DropThePast()
{
    const std::int64_t currentStart = m_journal->currentRun()->startOffset;
    for (const auto &slot : m_slots) {
        slot->leaveRunsBefore(currentStart);
    }
}

void RelayEngine::ReportIncompleteJournal()
{
    m_bIncompleteReported = true;
    emit journalFull(journalBytes());
    // The journal counts every byte since the source connected: past the limit, it was the
    // limit that stopped it.
    const QString cause =
        journalLimitBytes() > 0 && journalBytes() > journalLimitBytes()
            ? QStringLiteral("The journal is full (%1 MiB)").arg(journalLimitBytes() / kMebibyte)
            : QStringLiteral("There is no memory left for the journal");
    Report(RelayFailure::Kind::JournalIncomplete, QStringLiteral("Tresqual"),
           cause + QStringLiteral(": from now on it keeps only what arrives.\r\nLinked "
                                  "scoreboards still get every byte; a scoreboard linked from "
                                  "now on gets the live stream only, without the beginning."));
}

void RelayEngine::OnSourceLost()
{
    emit sourceClosed();
    // A reconnecting scoring system is often connected again before its old connection is
    // seen to close: if its new connection has spoken, it takes over at once. A silent one
    // stays a candidate until it speaks.
    if (CheckTakeover()) {
        return;
    }
    // One that never sent a byte was no scoring system (a port scan, a probe); and a service
    // goes on listening for the scoring system's next connection.
    if (!m_bSourceHasSpoken || m_bListenAfterSource) {
        return;
    }
    Stop();
    Report(RelayFailure::Kind::SourceLost, QStringLiteral("Tresqual"),
           QStringLiteral("ZOLT stopped !!!"));
}

void RelayEngine::ReceiveWaitingFromSource()
{
    // Only what has arrived by now: a source that goes on sending must not keep this going.
    int waiting = 0;
    if (SocketOps::bytesWaiting(m_sockSource.get(), waiting) != 0) {
        return;
    }
    std::size_t received = 0;
    while (received < static_cast<std::size_t>(waiting) && m_sockSource.isOpen()) {
        const std::size_t count = ReceiveFromSource();
        if (count == 0) {
            break;
        }
        received += count;
    }
    if (received > 0) {
        ForwardToLinks();
    }
}
