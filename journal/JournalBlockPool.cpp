#include "journal/JournalBlockPool.h"

#include <utility>

JournalBlockPool::~JournalBlockPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true; // seen at the thread's next wake-up at the latest
    }
    m_changed.notify_all(); // which comes now
    if (m_preparer.joinable()) {
        m_preparer.join(); // it touches the blocks until it returns
    }
}

void JournalBlockPool::setBound(std::size_t bytes)
{
    std::vector<JournalBlock> beyond;
    {
        const std::lock_guard lock(m_mutex);
        m_boundBlocks = (bytes + JournalBlock::kStandardBytes - 1) / JournalBlock::kStandardBytes;
        while (m_spares.size() > m_boundBlocks) {
            beyond.push_back(std::move(m_spares.back()));
            m_spares.pop_back();
        }
    }
    // Unmapped here, outside the lock.
}

JournalBlock JournalBlockPool::take(std::size_t size)
{
    if (size == JournalBlock::kStandardBytes) {
        std::unique_lock lock(m_mutex);
        m_lastUse = Clock::now();
        if (m_spares.empty()) {
            // A block being made is ready sooner than one mapped now.
            m_changed.wait(lock, [this] { return !m_aheadBeingMade; });
        }
        JournalBlock block;
        if (!m_spares.empty()) {
            // The one given back last: the likeliest to be still in the processor's caches.
            block = std::move(m_spares.back());
            m_spares.pop_back();
        } else if (m_ahead.isMapped()) {
            block = std::move(m_ahead);
        }
        const bool wake = m_keepAhead && requestAheadLocked() && !m_bDeferAhead;
        lock.unlock();
        // Woken outside the lock, so that the thread does not wake only to wait for it.
        if (wake) {
            m_changed.notify_all();
        }
        if (block.isMapped()) {
            return block;
        }
    }
    return mapBlock(size);
}

void JournalBlockPool::giveBack(JournalBlock block)
{
    std::unique_lock lock(m_mutex);
    m_lastUse = Clock::now();
    if (block.isMapped() && block.size() == JournalBlock::kStandardBytes &&
        m_spares.size() < m_boundBlocks) {
        m_spares.push_back(std::move(block));
        // The idle clock starts again.
        m_changed.notify_all();
        return;
    }
    lock.unlock();
    // block is unmapped here, outside the lock.
}

std::size_t JournalBlockPool::spareCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_spares.size();
}

bool JournalBlockPool::hasBlockAhead() const
{
    const std::lock_guard lock(m_mutex);
    return m_ahead.isMapped();
}

void JournalBlockPool::prepareAhead()
{
    const std::lock_guard lock(m_mutex);
    m_keepAhead = true;
    m_lastUse = Clock::now();
    if (!m_preparer.joinable()) {
        m_preparer = std::thread(&JournalBlockPool::runPreparer, this);
    }
    if (requestAheadLocked()) {
        m_changed.notify_all();
    }
}

void JournalBlockPool::deferAhead()
{
    const std::lock_guard lock(m_mutex);
    m_bDeferAhead = true;
}

void JournalBlockPool::endDeferral()
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_bDeferAhead = false;
        wake = m_aheadWanted;
    }
    if (wake) {
        m_changed.notify_all();
    }
}

void JournalBlockPool::setIdleRelease(std::chrono::milliseconds idle)
{
    {
        const std::lock_guard lock(m_mutex);
        m_idleRelease = idle;
    }
    m_changed.notify_all();
}

bool JournalBlockPool::requestAheadLocked()
{
    if (m_spares.empty() && !m_ahead.isMapped() && !m_aheadBeingMade) {
        m_aheadWanted = true;
        return true;
    }
    return false;
}

void JournalBlockPool::runPreparer()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // A take's ask waits out a deferral, whatever else wakes the thread meanwhile.
        if (m_aheadWanted && !m_bDeferAhead) {
            m_aheadWanted = false;
            m_aheadBeingMade = true;
            lock.unlock();
            // Made present here, off the engine's thread; unmapped when the system has no memory
            // for it, and then mapped by the take that needs it.
            JournalBlock block = m_space.cut();
            lock.lock();
            m_aheadBeingMade = false;
            if (block.isMapped() && !m_stop) {
                m_ahead = std::move(block);
            }
            // A take that waits for it is woken outside the lock, so that it does not wake only
            // to wait for the lock; a block not wanted any more is unmapped outside it too.
            lock.unlock();
            m_changed.notify_all();
            block = JournalBlock();
            lock.lock();
            continue;
        }
        const bool keeping = !m_spares.empty() || m_ahead.isMapped();
        if (keeping && Clock::now() - m_lastUse >= m_idleRelease) {
            // Idle long: everything kept goes back to the system, outside the lock.
            std::vector<JournalBlock> released = std::move(m_spares);
            m_spares.clear();
            released.push_back(std::move(m_ahead));
            lock.unlock();
            released.clear();
            m_space.release();
            lock.lock();
            continue;
        }
        if (keeping) {
            m_changed.wait_until(lock, m_lastUse + m_idleRelease);
        } else {
            m_changed.wait(lock);
        }
    }
}
