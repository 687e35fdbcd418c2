#include "journal/PacketJournal.h"

#include "journal/JournalCursor.h"

#include <algorithm>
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

void PacketJournal::prepareAhead(std::chrono::milliseconds idleRelease)
{
    m_blockPool->setIdleRelease(idleRelease);
    m_blockPool->prepareAhead();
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
    linkChunk(chunk, length);
    return true;
}

void PacketJournal::linkChunk(JournalChunk *chunk, int size)
{
    chunk->size = size;
    chunk->arrived =
        std::chrono::duration_cast<std::chrono::nanoseconds>(m_now().time_since_epoch()).count();
    lastLink().next = chunk;
    if (!m_pJournalHead) {
        m_pJournalHead = chunk;
    }
    m_pJournalTail = chunk;
    m_nRunBytes += size;
    m_nJournalBytes += size;
    ++m_nJournalCount;
}

int PacketJournal::JournalTailRoom(iovec *slices, int maxSlices, std::size_t most, int chunkBytes)
{
    JournalKeepTail(0);
    if (maxSlices <= 0 || most == 0 || chunkBytes <= 0) {
        return 0;
    }
    const auto chunk = static_cast<std::size_t>(chunkBytes);
    if (m_nLimitBytes > 0) {
        // As JournalAppend: a chunk that would take the run past its limit begins a new run,
        // and a run's first chunk is always taken.
        if (m_nRunBytes > 0 && m_nRunBytes >= m_nLimitBytes) {
            startRun();
        }
        const std::int64_t allowed = m_nRunBytes > 0
                                         ? m_nLimitBytes - m_nRunBytes
                                         : std::max<std::int64_t>(m_nLimitBytes, chunkBytes);
        most = std::min(most, static_cast<std::size_t>(allowed));
    }
    const int wanted = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(maxSlices), (most + chunk - 1) / chunk));
    JournalChunk *first = allocateRoom(wanted, chunkBytes);
    if (!first && m_nRunBytes > 0) {
        // What the old run holds is free for the new one once its readers have left it.
        startRun();
        first = allocateRoom(wanted, chunkBytes);
    }
    if (!first && m_nRunBytes == 0 && m_reserve) {
        // Readers still hold the older runs: the reserve carries the stream until they leave.
        m_run->memory = std::move(*m_reserve);
        m_reserve.reset();
        first = allocateRoom(wanted, chunkBytes);
    }
    if (!first) {
        m_bIncomplete = true;
        return 0;
    }
    m_nRoomChunkBytes = chunk;
    std::size_t left = most;
    for (std::size_t k = 0; k < m_room.size(); ++k) {
        const std::size_t size = std::min(chunk, left);
        slices[k] = iovec{m_room[k]->data, size};
        left -= size;
    }
    return static_cast<int>(m_room.size());
}

JournalChunk *PacketJournal::allocateRoom(int count, int chunkBytes)
{
    const std::size_t slot = sizeof(JournalChunk) + static_cast<std::size_t>(chunkBytes);
    m_room.clear();
    while (static_cast<int>(m_room.size()) < count) {
        // Only what fits in the block being filled, so that what is not used goes back to it;
        // the first chunk takes a new block when none fits.
        if (!m_room.empty() && m_run->memory.spaceLeft(alignof(JournalChunk)) < slot) {
            break;
        }
        void *memory = allocateChunk(slot);
        if (!memory) {
            break;
        }
        auto *chunk = new (memory) JournalChunk;
        chunk->data = reinterpret_cast<char *>(chunk + 1);
        m_room.push_back(chunk);
    }
    return m_room.empty() ? nullptr : m_room.front();
}

int PacketJournal::JournalKeepTail(std::size_t count)
{
    if (m_room.empty()) {
        return 0;
    }
    int kept = 0;
    const char *end = reinterpret_cast<const char *>(m_room.front());
    for (JournalChunk *chunk : m_room) {
        if (count == 0) {
            break;
        }
        const std::size_t size = std::min(m_nRoomChunkBytes, count);
        linkChunk(chunk, static_cast<int>(size));
        count -= size;
        end = chunk->data + size;
        ++kept;
    }
    // What was not filled is free for the next chunks.
    m_run->memory.takeBackFrom(end);
    m_room.clear();
    return kept;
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
