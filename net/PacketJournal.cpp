/*
 * Stores each received block as a record with its bytes right behind it, in one piece of the
 * current run's arena, and links it behind the tail or the sentinel. A clear links the old run to
 * a fresh one before letting go of it.
 */
#include "net/PacketJournal.h"

#include <cstring>
#include <new>
#include <type_traits>

// A run gives its memory back without visiting the chunks.
static_assert(std::is_trivially_destructible_v<JournalChunk>);

PacketJournal::PacketJournal()
    : m_run(std::make_shared<JournalRun>())
{}

bool PacketJournal::JournalAppend(const char *data, int length)
{
    const auto size = static_cast<std::size_t>(length);
    void *memory = allocateChunk(sizeof(JournalChunk) + size);
    if (!memory) {
        return false;
    }
    auto *chunk = new (memory) JournalChunk;
    chunk->data = reinterpret_cast<char *>(chunk + 1);
    std::memcpy(chunk->data, data, size);
    chunk->size = length;

    // Before the tail moves: afterwards lastLink() would give the new chunk, linked to itself.
    lastLink().next = chunk;
    if (!m_pJournalHead) {
        m_pJournalHead = chunk;
    }
    m_pJournalTail = chunk;
    m_nJournalBytes += length;
    ++m_nJournalCount;
    return true;
}

void PacketJournal::JournalClear()
{
    auto fresh = std::make_shared<JournalRun>();
    // Must come before m_run and the tail change, since lastLink() reads both.
    lastLink().next = &fresh->sentinel;
    m_run->next = fresh;
    // The old run goes here unless a reader still holds it.
    m_run = std::move(fresh);
    m_pJournalHead = nullptr;
    m_pJournalTail = nullptr;
    m_nJournalCount = 0;
    m_nJournalBytes = 0;
}

void *PacketJournal::allocateChunk(std::size_t bytes)
{
    return m_run->memory.allocate(bytes, alignof(JournalChunk));
}
