// A source whose bytes come from elsewhere than the listener, and the journal for readers that
// are not scoreboards.

#include "engine/RelayEngine.h"

void RelayEngine::ApplyBridged(const RelayConfig &config)
{
    ApplyGuards(config);
    if (!m_bRunning) {
        m_journal->JournalClear();
        emit journalChanged(journalCount(), journalBytes());
        m_bRunning = true;
        emit serverStateChanged(true);
    }
    ApplyTargets(config.scoreboards);
}

void RelayEngine::BeginBridgedRun(const QString &peer)
{
    BeginSourceRun();
    m_sourceFigures = SourceFigures{peer, QDateTime::currentDateTimeUtc(), 0, 0};
    emit journalChanged(journalCount(), journalBytes());
}

std::size_t RelayEngine::AppendBridgedBytes(const char *data, std::size_t size, bool mayWait)
{
    if (!m_bRunning || size == 0) {
        return size; // nobody to keep them for
    }
    const std::size_t kept = KeepSourceBytes(data, size, mayWait);
    m_bBridgedHeld = kept < size;
    if (kept > 0) {
        ForwardToLinks();
    }
    if (kept < size) {
        NoteSourceHeld();
    }
    return kept;
}
