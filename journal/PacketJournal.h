#pragma once

#include "journal/JournalArena.h"
#include "journal/JournalBlockPool.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <sys/uio.h>

class JournalCursor;

// One block of the source's bytes, exactly as one receive returned it. The record and its
// bytes live in the memory of the journal run that holds them.
struct JournalChunk
{
    JournalChunk *next = nullptr; // the following (newer) chunk; null in the tail
    char *data = nullptr;         // this chunk's copy of the bytes
    int size = 0;                 // number of bytes in data; at least 1 once linked
    // When the journal took it in, on its clock (PacketJournal::setClock), in nanoseconds of
    // that clock's epoch; 0 in a sentinel.
    std::int64_t arrived = 0;
};

// The chunks received between two clears of the journal, and their memory. A clear starts a
// new run; the old one lives on for as long as a reader (JournalCursor) still sends from it,
// and its last chunk then leads on to the new run's sentinel, so that a reader that was
// behind at the clear goes on, without a hole, into what came after.
struct JournalRun
{
    JournalRun() = default;
    JournalRun(const JournalRun &) = delete;
    JournalRun &operator=(const JournalRun &) = delete;
    // Lets go of the runs after this one in a loop: a chain of a million runs left by clears
    // behind an old reader must not be released by a million nested destructors.
    ~JournalRun();

    JournalChunk sentinel;            // size 0; its next is the run's first chunk
    JournalArena memory;              // every chunk of the run, record and bytes
    std::shared_ptr<JournalRun> next; // the run that a clear started after this one
    std::int64_t startOffset = 0;     // bytes the journal took in before this run, ever
    // The journal's clears before this run began: a run that the limit started shares its
    // source's count, one that a clear started has a count of its own.
    std::int64_t clears = 0;
};

// The journal of the current source connection: every chunk received since it was
// accepted (or since the server was started), oldest first. It only grows at its tail
// between two clears, so a walk from the head may go on while chunks are appended: it
// reaches them too.
//
// It may be limited: once what it holds would pass the limit, or memory for a chunk cannot
// be had, it becomes incomplete. It then starts a new run and goes on from there, keeping only
// what came since (its head moves on), while readers that were behind finish the old run
// first; the counters go on counting every chunk. A new run that finds no memory for its
// first chunk takes a reserve block kept for that moment. A new source's clear makes it complete
// again. Used on the engine's thread only; tests derive from it to make allocations fail.
class PacketJournal
{
public:
    using Clock = std::chrono::steady_clock;

    PacketJournal();
    PacketJournal(const PacketJournal &) = delete;
    PacketJournal &operator=(const PacketJournal &) = delete;
    virtual ~PacketJournal() = default;

    // Appends a copy of length (>= 1) bytes at the tail. False when there is no memory for
    // the copy even in a new run: the chunk is then not kept nor counted, and the journal is
    // incomplete; the caller can free what readers hold of older runs and try again. The
    // caller's buffer is free on return.
    bool JournalAppend(const char *data, int length);
    // Room at the tail for up to most bytes to be written in place, such as by a receive, as
    // chunks of at most chunkBytes: fills up to maxSlices slices with the bytes of those chunks,
    // in order, and returns how many. The room lies in the block being filled, or in a new one
    // when not even a chunk fits there; the limit starts a new run as JournalAppend does, so
    // that what fits there is never more than the run may hold. 0 when there is no memory even
    // for one chunk in a new run, as JournalAppend would fail. JournalKeepTail ends it; nothing
    // else may touch the journal meanwhile.
    int JournalTailRoom(iovec *slices, int maxSlices, std::size_t most, int chunkBytes);
    // Keeps the first count bytes written into the room that JournalTailRoom gave last, as its
    // chunks, in their order (count at most the room's size); the rest of the room is free
    // again. Returns the chunks kept.
    int JournalKeepTail(std::size_t count);
    // Empties the journal, makes it complete and starts a new run. The old run's memory is
    // given back as soon as no reader needs it any more (at once when none does), to be
    // reused by the runs that follow as far as the limit allows, the rest to the system.
    void JournalClear();

    // The clock that stamps each chunk as it is appended: the engine's, so that a test clock
    // stamps them too. The steady clock until set.
    void setClock(std::function<Clock::time_point()> now) { m_now = std::move(now); }
    // Has the memory of the next chunks made ready ahead, off this thread, from now on: a block
    // that the journal's pool maps and makes present before a chunk needs it, one at a time.
    // What the pool keeps goes back to the system once idle for idleRelease.
    void
    prepareAhead(std::chrono::milliseconds idleRelease = JournalBlockPool::kDefaultIdleRelease);
    // The block ahead that the next take asks for is made only once endDeferral() is called
    // (JournalBlockPool::deferAhead), so that it does not compete with what the caller does now.
    void deferAhead() { m_blockPool->deferAhead(); }
    void endDeferral() { m_blockPool->endDeferral(); }
    // Sets what one run may hold, in bytes; 0 for no limit. The memory of ended runs is kept
    // for the next ones up to the same amount (a few blocks without a limit).
    void setLimit(std::int64_t bytes);
    // Chunks were left out since the last clear: a reader placed now misses the beginning.
    bool isIncomplete() const { return m_bIncomplete; }
    // Where a new reader starts: at the start of the journal, or at its tail when the journal
    // is incomplete, so that it gets whole chunks from here on.
    JournalCursor cursorForNewReader() const;
    // Where a reader of the live stream alone starts: after every chunk held now.
    JournalCursor cursorAtTail() const;
    // Where a reader of the recent past starts: before the first chunk of the current run that
    // arrived at since or later, so that it gets whole chunks only; at the tail when none did.
    // A walk from the head, made once for each reader placed.
    JournalCursor cursorForChunksSince(Clock::time_point since) const;
    // The run that new chunks go to.
    const std::shared_ptr<JournalRun> &currentRun() const { return m_run; }
    // Bytes the journal has taken in over its whole life, clears not withstanding: where its
    // tail is, for a reader's JournalCursor::position().
    std::int64_t endOffset() const { return m_run->startOffset + m_nRunBytes; }
    // What one run may hold, in bytes; 0 for no limit.
    std::int64_t limit() const { return m_nLimitBytes; }
    // The chunks it holds and the sum of their sizes, since the last clear; chunks left out
    // when it went incomplete are counted too.
    std::int64_t count() const { return m_nJournalCount; }
    std::int64_t bytes() const { return m_nJournalBytes; }
    // The oldest chunk it holds, whose next leads to the newest; null when it holds none.
    const JournalChunk *head() const { return m_pJournalHead; }
    // How often the journal was cleared: the count that the current run carries.
    std::int64_t clearCount() const { return m_nClears; }

protected:
    // Obtains the memory of one chunk, its record followed by its bytes, or null when there
    // is none. Tests replace it.
    virtual void *allocateChunk(std::size_t bytes);
    // Maps the reserve block; false when the system has no memory for it. Tests replace it.
    virtual bool mapReserve(JournalArena &reserve) { return reserve.prepare(); }

    JournalChunk *m_pJournalHead = nullptr; // oldest chunk; null when the journal is empty
    JournalChunk *m_pJournalTail = nullptr; // newest chunk; null when the journal is empty
    // 64-bit, so that a source sending more than 2 GiB is still counted exactly.
    std::int64_t m_nJournalCount = 0; // number of chunks
    std::int64_t m_nJournalBytes = 0; // sum of the chunks' sizes

private:
    // A new, empty run whose memory comes from the journal's pool.
    std::shared_ptr<JournalRun> makeRun() const;
    // Ends the current run and starts a new one after it, without touching the counters; the
    // journal no longer holds the beginning.
    void startRun();
    // The chunk that the next append links from: the tail, or the run's sentinel.
    JournalChunk &lastLink() { return m_pJournalTail ? *m_pJournalTail : m_run->sentinel; }

    // The first of up to count chunks of the room, each with room for chunkBytes, in the block
    // being filled or a new one; null without memory for one. The records are made, not linked.
    JournalChunk *allocateRoom(int count, int chunkBytes);
    // Links chunk, size bytes long, at the tail and counts it.
    void linkChunk(JournalChunk *chunk, int size);

    // Memory put aside for the moment the system has none: a run that cannot get its first
    // chunk takes it, so that the live stream goes on while readers leave the older runs.
    // Made again when the system has memory once more.
    void prepareReserve();

    // The blocks of ended runs, kept for the next; shared with the runs that readers still hold.
    std::shared_ptr<JournalBlockPool> m_blockPool;
    std::shared_ptr<JournalRun> m_run;       // holds the chunks from m_pJournalHead on
    std::unique_ptr<JournalArena> m_reserve; // a mapped block; null while in use
    std::int64_t m_nRunBytes = 0;            // bytes of the chunks in m_run
    std::int64_t m_nLimitBytes = 0;          // what m_run may hold; 0 for no limit
    bool m_bIncomplete = false;              // chunks were left out since the last clear
    std::int64_t m_nClears = 0;              // JournalClear calls so far
    std::function<Clock::time_point()> m_now = [] {
        return Clock::now();
    }; // stamps chunks
    // The chunks of the room that JournalTailRoom gave last, each record followed by its bytes;
    // none once JournalKeepTail has kept them.
    std::vector<JournalChunk *> m_room;
    std::size_t m_nRoomChunkBytes = 0; // what each chunk of m_room has room for
};
