#pragma once

#include "engine/EngineTimer.h"
#include "engine/RelayFailure.h"
#include "engine/RelayFigures.h"
#include "engine/RelayTimes.h"
#include "engine/ScoreboardSlot.h"
#include "journal/PacketJournal.h"
#include "net/SocketAddress.h"
#include "sources/SourceFigures.h"
#include "sources/SourceSink.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The heart of the relay: the journal, one ScoreboardSlot per scoreboard, and the sink by which
// every kind of source reaches them (append, then forward): a connection to the listener, a
// serial line or a stream read from Redis. It keeps the source's state, one value moved by
// moveSource alone, and its figures; holds the source back when the journal has no memory for
// its bytes; and tells when the journal stops keeping everything. Runs on the engine's thread and
// reports through its signals.
class RelayCore : public QObject, public SourceSink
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

    // The sink (SourceSink.h). A new run clears the journal, and what is told once per run may
    // be told again. The bytes appended are kept in chunks of at most kChunkBytes and counted in
    // the source's figures; when memory runs out even for a new run while a scoreboard still
    // reads an older one, mayWait stops them there and the source is held back (the drains of a
    // stopped server, which still need an older run, are not waited for); otherwise the past
    // goes so that the chunk is kept.
    void sourceConnected(const SourceIdentity &source) override;
    void beginRun() override;
    void followRun(const RunIdentity &run, std::int64_t offset) override;
    std::size_t append(const char *data, std::size_t count, bool mayWait) override;
    ReceiveRoom receiveRoom(iovec *slices, int maxSlices, std::size_t most, bool mayWait) override;
    void keepReceived(std::size_t count) override;
    void forward() override;
    void sourceFailed(const SourceIdentity &source, const QString &why) override;
    void sourceEnded() override;

    // A slot for a board that connected in (BoardDoor), beside the settings' slots: it reads
    // the journal as they do and is counted among the readers when memory runs out. The core
    // owns it until removeGuest().
    ScoreboardSlot *addGuest();
    // Closes guest's link and lets it go; not from inside a call of the core's own (forward).
    void removeGuest(ScoreboardSlot *guest);

    // The next beginRun() goes on with the run the journal holds instead of starting a new one:
    // the first source of a relay that took over from the active one continues its run.
    void continueRunWithNextSource() { m_bContinueRun = currentRun() != nullptr; }

    // The server stops: live links drain, the others close.
    void retireLinks();
    // Closes every drain at once.
    void endDrains();
    bool hasDrainingLinks() const;
    // True when local:peer, seen from this relay's listener, is one of its own links come back
    // to it (a scoreboard row pointed at the relay itself).
    bool isOwnLink(const SocketAddress &peer, const SocketAddress &local) const;

    // A run of the journal as the relays know it: its identity, the journal's clear count that
    // its chunks carry (JournalCursor::clearsBeforeRun()), and the journal's offset that stands
    // for its start, so that offset - base is where a position lies in the run.
    struct RunRecord
    {
        RunIdentity identity;
        std::int64_t clears = 0;
        std::int64_t base = 0;
    };
    // The run whose chunks carry clears, among the last few; null when none of them.
    const RunRecord *runOf(std::int64_t clears) const;
    // The run that the journal's current chunks belong to; null before its first chunk.
    const RunRecord *currentRun() const { return runOf(m_journal->clearCount()); }

    const SourceFigures &sourceFigures() const { return m_sourceFigures; }
    bool isSourceConnected() const { return m_sourceFigures.isConnected(); }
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
    // The source came (true) or went, was lost or ended (false).
    void sourceConnectedChanged(bool connected);

private:
    // Calls visit with each slot, the settings' first, then the guests.
    template<typename Visit> void eachSlot(Visit visit) const
    {
        for (const auto &slot : m_slots) {
            visit(*slot);
        }
        for (const auto &guest : m_guests) {
            visit(*guest);
        }
    }
    // Moves the source to state with figures (whose own state is ignored); false, with nothing
    // changed, when the state may not move there, which is a fault of the program and logged.
    bool moveSource(SourceFigures::State state, SourceFigures figures);
    // Memory ran out for the source's bytes and it may wait: it is held back, and the drains
    // that still need an older run end.
    void HoldBackSource();
    // Memory ran out even for a new run of the journal, and the source cannot wait for it or no
    // link reads: every link is sent what it can take, those that still need an older run are
    // cut as the limit cuts them, and drains end, so that the older runs are freed.
    void DropThePast();
    // A link replays or is live: its reading frees the older runs of the journal.
    bool HasReadingLinks() const;
    // Has the journal make its next block ahead only after the next forward(), so that the
    // pages of that block are not filled while a run's first bytes are sent.
    void DeferBlockAhead();
    // A run of this relay's own that begins now.
    RunIdentity NewRunIdentity() const;
    // Starts a run record for the journal's current clear count, whose offset 0 is base.
    void RecordRun(const RunIdentity &identity, std::int64_t base);
    // Counts count bytes in chunks kept from the source, tells what the journal went through,
    // and moves a source held back whose bytes were kept whole to connected again.
    void CountKept(std::size_t count, std::int64_t chunks, bool whole);
    // Tells the operator, once per run, that the journal stopped keeping everything.
    void ReportIncompleteJournal();
    // Takes each slot's bytes sent into its rate; runs once a second while bytes move.
    void SampleRates();
    // Starts the sampling of the rates, which stops once nothing has moved for a while.
    void EnsureRatesSampled();

    std::unique_ptr<PacketJournal> m_journal; // every chunk since the source spoke first
    const RelayTimes &m_times;                // what the core and the slots go by
    std::vector<std::unique_ptr<ScoreboardSlot>> m_slots;  // one per scoreboard
    std::vector<std::unique_ptr<ScoreboardSlot>> m_guests; // boards that connected in
    SourceFigures m_sourceFigures;                         // the source's state and figures
    bool m_bIncompleteReported = false;                    // told once per run that went incomplete
    bool m_bHoldReported = false;      // told once per run that it was held back
    std::int64_t m_nSourceHolds = 0;   // times the source was held
    std::int64_t m_nBytesReceived = 0; // from every source, ever
    EngineTimer m_rateTimer;           // runs SampleRates
    std::deque<RunRecord> m_runs;      // the latest runs' records, oldest first; a few only
    bool m_bContinueRun = false;       // the next beginRun() keeps the journal's run
    bool m_bAheadDeferred = false;     // the journal's block ahead waits for the next forward()
};
