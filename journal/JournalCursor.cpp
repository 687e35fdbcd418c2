/*
 * Walks one reader through the journal's linked chunks, crossing from one run to the next at the
 * later run's sentinel. gather() offers the waiting bytes and leaves the cursor where it is;
 * advance() then moves it by what was really taken, which may be less. Both cross runs by the same
 * test: step() moves the cursor itself, following() a run pointer of its caller's.
 */
#include "journal/JournalCursor.h"

#include <algorithm>

JournalCursor::JournalCursor(std::shared_ptr<JournalRun> run)
    : m_run(std::move(run))
    , m_chunk(&m_run->sentinel)
{}

JournalCursor::JournalCursor(std::shared_ptr<JournalRun> run, const JournalChunk *chunk,
                             std::int64_t runBytes)
    : m_run(std::move(run))
    , m_chunk(chunk)
    , m_offset(static_cast<std::size_t>(chunk->size))
    , m_takenInRun(runBytes)
{}

const JournalChunk *JournalCursor::step()
{
    const JournalChunk *next = m_chunk->next;
    if (!next) {
        return nullptr;
    }
    // A chunk does not say which run it belongs to: only the match with the next run's sentinel
    // tells. m_run must move along with m_chunk, since it keeps that chunk's memory alive.
    if (m_run->next && next == &m_run->next->sentinel) {
        if (m_stayInRun) {
            return nullptr;
        }
        // The old run may go now, if no other reader needs it.
        m_run = m_run->next;
        // position() adds this to the new run's startOffset, so it restarts at 0 and the position
        // goes on without a jump.
        m_takenInRun = 0;
        m_chunksTaken = 0;
        m_bytesTaken = 0;
    }
    m_chunk = next;
    m_offset = 0;
    return next;
}

const JournalChunk *JournalCursor::following(const JournalChunk *chunk,
                                             const JournalRun *&run) const
{
    const JournalChunk *next = chunk->next;
    if (next && run->next && next == &run->next->sentinel) {
        if (m_stayInRun) {
            return nullptr;
        }
        run = run->next.get();
    }
    return next;
}

int JournalCursor::gather(iovec *slices, int maxSlices) const
{
    if (!m_run) {
        return 0;
    }
    int filled = 0;
    const JournalChunk *chunk = m_chunk;
    std::size_t offset = m_offset;
    const JournalRun *run = m_run.get();
    while (filled < maxSlices && chunk) {
        const auto size = static_cast<std::size_t>(chunk->size);
        if (offset < size) {
            slices[filled++] = iovec{chunk->data + offset, size - offset};
        }
        chunk = following(chunk, run);
        offset = 0;
    }
    return filled;
}

void JournalCursor::advance(std::size_t count)
{
    while (m_run) {
        const auto size = static_cast<std::size_t>(m_chunk->size);
        // The end of a chunk is left only when more bytes are to be taken. With chunks of 100 and
        // 80 bytes, advance(150) from the start counts the first as taken whole and stops at
        // offset 50 in the second.
        if (m_offset == size) {
            if (count == 0 || !step()) {
                return;
            }
            continue;
        }
        const std::size_t taken = std::min(count, size - m_offset);
        m_offset += taken;
        m_takenInRun += static_cast<std::int64_t>(taken);
        count -= taken;
        if (m_offset == size) {
            ++m_chunksTaken;
            m_bytesTaken += m_chunk->size;
        } else {
            return;
        }
    }
}

bool JournalCursor::caughtUp() const
{
    // The sentinels of later runs hold no bytes: only a chunk with some is something to take.
    return !oldestWaitingArrival();
}

std::optional<PacketJournal::Clock::time_point> JournalCursor::oldestWaitingArrival() const
{
    if (!m_run) {
        return std::nullopt;
    }
    // The first chunk with bytes still to take, across the sentinels of later runs.
    const JournalChunk *chunk = m_chunk;
    std::size_t offset = m_offset;
    const JournalRun *run = m_run.get();
    while (chunk) {
        if (offset < static_cast<std::size_t>(chunk->size)) {
            return PacketJournal::Clock::time_point(std::chrono::nanoseconds(chunk->arrived));
        }
        chunk = following(chunk, run);
        offset = 0;
    }
    return std::nullopt;
}

void JournalCursor::leaveFinishedRuns()
{
    // An empty run is left at once too: its sentinel's size 0 equals the offset that step() sets.
    while (m_run && !m_stayInRun && m_run->next &&
           m_offset == static_cast<std::size_t>(m_chunk->size) &&
           m_chunk->next == &m_run->next->sentinel) {
        step();
    }
}
