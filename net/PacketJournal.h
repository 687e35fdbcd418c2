#pragma once

#include "net/JournalArena.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// One block of the source's bytes, exactly as one receive returned it. The record and its
// bytes live in the memory of the journal run that holds them.
struct JournalChunk
{
    JournalChunk *next = nullptr; // the following (newer) chunk; null in the tail
    char *data = nullptr;         // this chunk's copy of the bytes
    int size = 0;                 // number of bytes in data; at least 1 once linked
};

// The chunks received between two clears of the journal, and their memory. A clear starts a
// new run; the old one lives on for as long as a reader (JournalCursor) still sends from it,
// and its last chunk then leads on to the new run's sentinel, so that a reader that was
// behind at the clear goes on, without a hole, into what came after.
struct JournalRun
{
    JournalChunk sentinel;            // size 0; its next is the run's first chunk
    JournalArena memory;              // every chunk of the run, record and bytes
    std::shared_ptr<JournalRun> next; // the run that a clear started after this one
};

// The journal of the current source connection: every chunk received since it was
// accepted (or since the server was started), oldest first. It only grows at its tail
// between two clears, so a walk from the head may go on while chunks are appended: it
// reaches them too. Used on the engine's thread only.
class PacketJournal
{
public:
    PacketJournal();
    PacketJournal(const PacketJournal &) = delete;
    PacketJournal &operator=(const PacketJournal &) = delete;
    virtual ~PacketJournal() = default;

    // Appends a copy of length (>= 1) bytes at the tail. False, with the journal exactly as
    // it was, when there is no memory for the copy; the caller's buffer is free on return.
    bool JournalAppend(const char *data, int length);
    // Empties the journal and starts a new run. The old run's memory is given back as soon as
    // no reader needs it any more: at once when none does.
    void JournalClear();

    // The run that new chunks go to; a reader that starts from its sentinel gets them all.
    const std::shared_ptr<JournalRun> &currentRun() const { return m_run; }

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
    // The chunk that the next append links from: the tail, or the run's sentinel.
    JournalChunk &lastLink() { return m_pJournalTail ? *m_pJournalTail : m_run->sentinel; }

    std::shared_ptr<JournalRun> m_run; // holds the chunks from m_pJournalHead on
};
