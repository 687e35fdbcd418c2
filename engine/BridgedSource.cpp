// A source whose bytes come from elsewhere than the listener, and the journal for readers that
// are not scoreboards.

#include "engine/RelayEngine.h"

#include <algorithm>

namespace {

// The journal keeps bridged bytes in chunks of at most this many bytes, as it keeps received
// ones.
constexpr std::size_t kBridgedChunkBytes = 4096;

} // namespace

const PacketJournal &RelayEngine::journal() const
{
    return *this;
}

void RelayEngine::ApplyBridged(const RelayConfig &config)
{
    ApplyGuards(config);
    if (!m_bRunning) {
        JournalClear();
        emit journalChanged(m_nJournalCount, m_nJournalBytes);
        m_bRunning = true;
        emit serverStateChanged(true);
    }
    ApplyTargets(config.scoreboards);
}

void RelayEngine::BeginBridgedRun(const QString &peer)
{
    m_bSourceHasSpoken = true;
    JournalClear();
    m_bIncompleteReported = false;
    m_sourceFigures = SourceFigures{peer, QDateTime::currentDateTimeUtc(), 0, 0};
    emit journalChanged(m_nJournalCount, m_nJournalBytes);
}

void RelayEngine::AppendBridgedBytes(const char *data, std::size_t size)
{
    if (!m_bRunning || size == 0) {
        return;
    }
    m_sourceLastHeard = std::chrono::steady_clock::now();
    for (std::size_t offset = 0; offset < size; offset += kBridgedChunkBytes) {
        const int length = static_cast<int>(std::min(kBridgedChunkBytes, size - offset));
        if (!JournalAppend(data + offset, length)) {
            DropThePast();
            if (!JournalAppend(data + offset, length)) {
                ++m_sourceFigures.chunksLost;
            }
        }
        ++m_sourceFigures.chunks;
    }
    m_sourceFigures.bytes += static_cast<std::int64_t>(size);
    if (isIncomplete() && !m_bIncompleteReported) {
        ReportIncompleteJournal();
    }
    ForwardToLinks();
}
