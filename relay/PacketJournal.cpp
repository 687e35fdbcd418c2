#include "relay/PacketJournal.h"

#include <cstring>
#include <new>

PacketJournal::~PacketJournal()
{
    JournalClear();
}

bool PacketJournal::JournalAppend(const char *data, int length)
{
    std::unique_ptr<JournalChunk> chunk(new (std::nothrow) JournalChunk);
    if (!chunk) {
        return false;
    }
    chunk->data = allocateChunkData(length);
    if (!chunk->data) {
        return false;
    }
    std::memcpy(chunk->data.get(), data, static_cast<std::size_t>(length));
    chunk->size = length;

    JournalChunk *linked = chunk.release();
    if (m_pJournalTail) {
        m_pJournalTail->next = linked;
    } else {
        m_pJournalHead = linked;
    }
    m_pJournalTail = linked;
    m_nJournalBytes += length;
    ++m_nJournalCount;
    return true;
}

void PacketJournal::JournalClear()
{
    // Iterative, so that a journal of millions of chunks cannot exhaust the stack.
    while (m_pJournalHead) {
        std::unique_ptr<JournalChunk> oldest(m_pJournalHead);
        m_pJournalHead = oldest->next;
    }
    m_pJournalTail = nullptr;
    m_nJournalCount = 0;
    m_nJournalBytes = 0;
}

std::unique_ptr<char[]> PacketJournal::allocateChunkData(int length)
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(length)]);
}
