#pragma once

#include "journal/PacketJournal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <sys/uio.h>

// One reader's place in the journal: the bytes it has taken so far. It reaches chunks that are
// appended after it was made, and goes on past a clear into the run that followed, so that
// whoever reads through it gets every byte exactly once and in order, however far behind it
// is. It keeps the run that it reads from alive. Engine thread only, as the journal.
class JournalCursor
{
public:
    JournalCursor() = default;
    // Placed before the first chunk of run, taken or still to come.
    explicit JournalCursor(std::shared_ptr<JournalRun> run);
    // Placed after chunk of run, which counts as taken with the runBytes before its end.
    JournalCursor(std::shared_ptr<JournalRun> run, const JournalChunk *chunk,
                  std::int64_t runBytes);

    // How far the reader has come, on the scale of PacketJournal::endOffset(); 0 before it is
    // placed.
    std::int64_t position() const { return m_run ? m_run->startOffset + m_takenInRun : 0; }
    // The journal's clears before the run that the reader is in (JournalRun::clears): a reader
    // that sees it change has entered what a new source sent.
    std::int64_t clearsBeforeRun() const { return m_run ? m_run->clears : 0; }
    // Never goes on into the run after this one: the reader ends with the current run.
    void stayInRun() { m_stayInRun = true; }

    // Fills up to maxSlices slices with the bytes that wait from here on, oldest first, and
    // returns how many it filled; 0 when the reader has caught up with the tail.
    int gather(iovec *slices, int maxSlices) const;
    // Marks count bytes as taken: at most what gather() last offered.
    void advance(std::size_t count);
    // Nothing waits: every chunk that exists now has been taken.
    bool caughtUp() const;
    // When the oldest byte that waits arrived (JournalChunk::arrived); none when nothing waits.
    std::optional<PacketJournal::Clock::time_point> oldestWaitingArrival() const;
    // A reader that has taken all of its run moves on into the newest run that followed, so
    // that the runs it finished can be freed before a chunk arrives to carry it there.
    void leaveFinishedRuns();

    // Whole chunks and their bytes taken since the reader was placed or entered a new run.
    std::int64_t chunksTaken() const { return m_chunksTaken; }
    std::int64_t bytesTaken() const { return m_bytesTaken; }

private:
    // The chunk after m_chunk, entering the next run if that is where it leads; null if none.
    const JournalChunk *step();
    // For a walk that leaves the cursor where it is: the chunk after chunk of run, with run moved
    // on where it leads into the next run; null at the end, or at the end of the run for a
    // reader that stays in it.
    const JournalChunk *following(const JournalChunk *chunk, const JournalRun *&run) const;

    std::shared_ptr<JournalRun> m_run;     // the run that m_chunk belongs to
    const JournalChunk *m_chunk = nullptr; // the chunk being taken; the sentinel at first
    std::size_t m_offset = 0;              // bytes of m_chunk already taken
    bool m_stayInRun = false;              // stops at the end of m_run
    std::int64_t m_takenInRun = 0;         // bytes of m_run taken, the current chunk's part too
    std::int64_t m_chunksTaken = 0;
    std::int64_t m_bytesTaken = 0;
};
