#pragma once

#include "relay/JournalArena.h"

#include <cstddef>
#include <cstdint>

// One block of the source's bytes, exactly as one receive returned it. The record and its
// bytes live in the journal's memory and go with the journal's next clear.
struct JournalChunk
{
    JournalChunk *next = nullptr; // the following (newer) chunk; null in the tail
    char *data = nullptr;         // this chunk's copy of the bytes
    int size = 0;                 // number of bytes in data; at least 1 once linked
};

// The journal of the current source connection: every chunk received since it was
// accepted (or since the server was started), oldest first. It only grows at its tail
// between two clears, so a walk from the head may go on while chunks are appended: it
// reaches them too. Used on the window thread only.
class PacketJournal
{
public:
    PacketJournal() = default;
    PacketJournal(const PacketJournal &) = delete;
    PacketJournal &operator=(const PacketJournal &) = delete;
    // The journal's memory goes with it.
    virtual ~PacketJournal() = default;

    // Appends a copy of length (>= 1) bytes at the tail. False, with the journal exactly as
    // it was, when there is no memory for the copy; the caller's buffer is free on return.
    bool JournalAppend(const char *data, int length);
    // Frees every chunk and leaves the journal empty. Harmless when empty.
    void JournalClear();

protected:
    // Obtains the memory of one chunk, its record followed by its bytes, or null when there
    // is none. Tests replace it.
    virtual void *allocateChunk(std::size_t bytes);

    JournalChunk *m_pJournalHead = nullptr; // oldest chunk; null when the journal is empty
    JournalChunk *m_pJournalTail = nullptr; // newest chunk; null when the journal is empty
    // 64-bit, so that a source sending more than 2 GiB is still counted exactly.
    std::int64_t m_nJournalCount = 0; // number of chunks
    std::int64_t m_nJournalBytes = 0; // sum of the chunks' sizes

private:
    JournalArena m_memory; // holds every chunk, record and bytes
};
