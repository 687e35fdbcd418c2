#pragma once

#include "engine/EngineTimer.h"
#include "engine/RelayFailure.h"
#include "engine/RelayFigures.h"
#include "engine/RelayTimes.h"
#include "engine/ScoreboardSlot.h"
#include "journal/PacketJournal.h"
#include "net/SocketAddress.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

// The heart of the relay: the journal, one ScoreboardSlot per scoreboard, and the one road by
// which a source's bytes reach them (append, then forward), whichever source it is: a
// connection to the listener or a stream read from elsewhere. It counts the source's bytes in
// the source's figures and tells when the journal stops keeping everything. Runs on the engine's
// thread and reports through its signals.
class RelayCore : public QObject
{
    Q_OBJECT

public:
    // The unit of the journal's limit as the settings give it.
    static constexpr std::int64_t kMebibyte = 1024 * 1024;

    // slotCount: the number of scoreboard slots. journal: where the source's bytes are kept; a
    // plain one if null. times: what the slots and the core go by, read at each use; it
    // outlives the core.
    RelayCore(int slotCount, std::unique_ptr<PacketJournal> journal, const RelayTimes &times,
              QObject *parent = nullptr);

    PacketJournal &journal() { return *m_journal; }
    const PacketJournal &journal() const { return *m_journal; }
    int slotCount() const { return static_cast<int>(m_slots.size()); }
    ScoreboardSlot &slot(int i) { return *m_slots[static_cast<std::size_t>(i)]; }
    const ScoreboardSlot &slot(int i) const { return *m_slots[static_cast<std::size_t>(i)]; }

    // A new source run begins: the journal is cleared, and what is told once per run may be
    // told again.
    void beginRun();
    // Keeps count bytes of the source in the journal, in chunks of at most kChunkBytes, and
    // counts them in the source's figures; returns how many it kept. When memory runs out even
    // for a new run while a scoreboard still reads an older one, mayWait stops it there (the
    // rest waits for that memory); otherwise the past goes so that the chunk is kept. The links
    // are sent it by forward().
    std::size_t append(const char *data, std::size_t count, bool mayWait);
    // Sends every link what the latest appends brought, then tells the journal's new size.
    void forward();
    // The source waits for journal memory: counted, and told once per run.
    void noteHeld();
    // The source waits for journal memory: drains of a stopped server, which still need an
    // older run, are not waited for.
    void endDrainsOfOlderRuns();

    // The server stops: live links drain, the others close.
    void retireLinks();
    // Closes every drain at once.
    void endDrains();
    bool hasDrainingLinks() const;
    // True when local:peer, seen from this relay's listener, is one of its own links come back
    // to it (a scoreboard row pointed at the relay itself).
    bool isOwnLink(const SocketAddress &peer, const SocketAddress &local) const;

    const SourceFigures &sourceFigures() const { return m_sourceFigures; }
    // Sets the figures of a source that begins (empty: none).
    void setSourceFigures(const SourceFigures &figures) { m_sourceFigures = figures; }
    // Times the source was held back for want of journal memory.
    std::int64_t sourceHolds() const { return m_nSourceHolds; }
    // Bytes taken from every source over the core's life; only grows.
    std::int64_t bytesReceived() const { return m_nBytesReceived; }

signals:
    // The journal's chunk count and byte total after a burst of bytes or a clear.
    void journalChanged(qint64 count, qint64 bytes);
    // The journal can take no more of the run; failed tells the operator why, too.
    void journalFull(qint64 bytes);
    void failed(const RelayFailure &failure);
    // The source waits for journal memory; once per run.
    void sourceHeldBack();

private:
    // Memory ran out even for a new run of the journal, and the source cannot wait for it or no
    // link reads: every link is sent what it can take, those that still need an older run are
    // cut as the limit cuts them, and drains end, so that the older runs are freed.
    void DropThePast();
    // A link replays or is live: its reading frees the older runs of the journal.
    bool HasReadingLinks() const;
    // Tells the operator, once per run, that the journal stopped keeping everything.
    void ReportIncompleteJournal();
    // Takes each slot's bytes sent into its rate; runs once a second while bytes move.
    void SampleRates();
    // Starts the sampling of the rates, which stops once nothing has moved for a while.
    void EnsureRatesSampled();

    std::unique_ptr<PacketJournal> m_journal; // every chunk since the source spoke first
    const RelayTimes &m_times;                // what the core and the slots go by
    std::vector<std::unique_ptr<ScoreboardSlot>> m_slots; // one per scoreboard
    SourceFigures m_sourceFigures;                        // the source's, while there is one
    bool m_bIncompleteReported = false;                   // told once per run that went incomplete
    bool m_bHoldReported = false;                         // told once per run that it was held back
    std::int64_t m_nSourceHolds = 0;                      // times the source was held
    std::int64_t m_nBytesReceived = 0;                    // from every source, ever
    EngineTimer m_rateTimer;                              // runs SampleRates
};
