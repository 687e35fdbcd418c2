#include "journal/PacketJournal.h"

#include "journal/JournalCursor.h"

#include <cstring>
#include <new>
#include <type_traits>

// A run gives its memory back without visiting the chunks.
static_assert(std::is_trivially_destructible_v<JournalChunk>);

JournalRun::~JournalRun()
{
    std::shared_ptr<JournalRun> following = std::move(next);
    // Engine thread only: a count of one cannot grow under us.
    while (following && following.use_count() == 1) {
        std::shared_ptr<JournalRun> after = std::move(following->next);
        following.reset(); // its own next is empty: no nesting
        following = std::move(after);
    }
}

PacketJournal::PacketJournal()
    : m_blockPool(std::make_shared<JournalBlockPool>())
    , m_run(makeRun())
{
    prepareReserve();
}

std::shared_ptr<JournalRun> PacketJournal::makeRun() const
{
    auto run = std::make_shared<JournalRun>();
    run->memory = JournalArena(m_blockPool);
    return run;
}

void PacketJournal::setLimit(std::int64_t bytes)
{
    m_nLimitBytes = bytes;
    // A run at the limit gives back as much as the next one needs.
    m_blockPool->setBound(bytes > 0 ? static_cast<std::size_t>(bytes)
                                    : JournalBlockPool::kDefaultBoundBytes);
}

void PacketJournal::prepareReserve()
{
    auto reserve = std::make_unique<JournalArena>(m_blockPool);
    if (mapReserve(*reserve)) {
        m_reserve = std::move(reserve);
    }
}

bool PacketJournal::JournalAppend(const char *data, int length)
{
    const auto size = static_cast<std::size_t>(length);
    if (m_nLimitBytes > 0 && m_nRunBytes > 0 && m_nRunBytes + length > m_nLimitBytes) {
        startRun();
    }
    void *memory = allocateChunk(sizeof(JournalChunk) + size);
    if (!memory && m_nRunBytes > 0) {
        // What the old run holds is free for the new one once its readers have left it.
        startRun();
        memory = allocateChunk(sizeof(JournalChunk) + size);
    }
    if (!memory && m_nRunBytes == 0 && m_reserve) {
        // Readers still hold the older runs: the reserve carries the stream until they leave.
        m_run->memory = std::move(*m_reserve);
        m_reserve.reset();
        memory = m_run->memory.allocate(sizeof(JournalChunk) + size, alignof(JournalChunk));
    }
    if (!memory) {
        // Even the first chunk of a run found no memory: what comes now is not kept, so the
        // journal no longer holds everything since the clear.
        m_bIncomplete = true;
        return false;
    }
    auto *chunk = new (memory) JournalChunk;
    chunk->data = reinterpret_cast<char *>(chunk + 1);
    std::memcpy(chunk->data, data, size);
    chunk->size = length;
    chunk->arrived =
        std::chrono::duration_cast<std::chrono::nanoseconds>(m_now().time_since_epoch()).count();

    lastLink().next = chunk;
    if (!m_pJournalHead) {
        m_pJournalHead = chunk;
    }
    m_pJournalTail = chunk;
    m_nRunBytes += length;
    m_nJournalBytes += length;
    ++m_nJournalCount;
    return true;
}

void PacketJournal::JournalClear()
{
    ++m_nClears;
    startRun();
    m_bIncomplete = false;
    m_nJournalCount = 0;
    m_nJournalBytes = 0;
}

void PacketJournal::startRun()
{
    auto fresh = makeRun();
    fresh->startOffset = endOffset();
    fresh->clears = m_nClears;
    lastLink().next = &fresh->sentinel;
    m_run->next = fresh;
    // The old run goes here unless a reader still holds it.
    m_run = std::move(fresh);
    m_pJournalHead = nullptr;
    m_pJournalTail = nullptr;
    m_nRunBytes = 0;
    m_bIncomplete = true;
    if (!m_reserve) {
        prepareReserve();
    }
}

JournalCursor PacketJournal::cursorForNewReader() const
{
    if (m_bIncomplete && m_pJournalTail) {
        return JournalCursor(m_run, m_pJournalTail, m_nRunBytes);
    }
    return JournalCursor(m_run);
}

JournalCursor PacketJournal::cursorAtTail() const
{
    if (m_pJournalTail) {
        return JournalCursor(m_run, m_pJournalTail, m_nRunBytes);
    }
    return JournalCursor(m_run);
}

JournalCursor PacketJournal::cursorForChunksSince(Clock::time_point since) const
{
    const std::int64_t from =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
    const JournalChunk *before = nullptr; // the last chunk that arrived before since
    std::int64_t bytesBefore = 0;
    for (const JournalChunk *chunk = m_pJournalHead; chunk; chunk = chunk->next) {
        if (chunk->arrived >= from) {
            return before ? JournalCursor(m_run, before, bytesBefore) : JournalCursor(m_run);
        }
        bytesBefore += chunk->size;
        before = chunk;
    }
    return cursorAtTail();
}

void *PacketJournal::allocateChunk(std::size_t bytes)
{
    return m_run->memory.allocate(bytes, alignof(JournalChunk));
}
