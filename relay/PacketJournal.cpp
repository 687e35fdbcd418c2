/*
 * Keeps the chunks as a linked list inside one arena, so appending is a single allocation plus
 * relinking the tail, and clearing resets the list and releases all memory at once.
 */
#include "relay/PacketJournal.h"

#include <cstring>
#include <new>
#include <type_traits>

// Clearing gives the memory back without visiting the chunks.
static_assert(std::is_trivially_destructible_v<JournalChunk>);

bool PacketJournal::JournalAppend(const char *data, int length)
{
    const auto size = static_cast<std::size_t>(length);
    void *memory = allocateChunk(sizeof(JournalChunk) + size);
    // No member has changed yet, so a failed allocation leaves the list and its totals intact.
    if (!memory) {
        return false;
    }
    auto *chunk = new (memory) JournalChunk;
    // The bytes start directly behind the record, in the same allocation.
    chunk->data = reinterpret_cast<char *>(chunk + 1);
    std::memcpy(chunk->data, data, size);
    chunk->size = length;

    if (m_pJournalTail) {
        m_pJournalTail->next = chunk;
    } else {
        m_pJournalHead = chunk;
    }
    m_pJournalTail = chunk;
    m_nJournalBytes += length;
    ++m_nJournalCount;
    return true;
}

void PacketJournal::JournalClear()
{
    m_pJournalHead = nullptr;
    m_pJournalTail = nullptr;
    m_nJournalCount = 0;
    m_nJournalBytes = 0;
    m_memory.release();
}

void *PacketJournal::allocateChunk(std::size_t bytes)
{
    return m_memory.allocate(bytes, alignof(JournalChunk));
}
