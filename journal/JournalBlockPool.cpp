/*
 * Keeps blocks of the standard size for reuse, up to a bound, and maps a new one when no spare
 * fits the request.
 */
#include "journal/JournalBlockPool.h"

#include <utility>

void JournalBlockPool::setBound(std::size_t bytes)
{
    // Rounded up to whole blocks: 3 MiB keeps two, 0 keeps none.
    m_boundBlocks = (bytes + JournalBlock::kStandardBytes - 1) / JournalBlock::kStandardBytes;
    if (m_spares.size() > m_boundBlocks) {
        m_spares.erase(m_spares.begin() + static_cast<std::ptrdiff_t>(m_boundBlocks),
                       m_spares.end());
    }
}

JournalBlock JournalBlockPool::take(std::size_t size)
{
    if (size == JournalBlock::kStandardBytes && !m_spares.empty()) {
        // The one given back last: the likeliest to be still in the processor's caches.
        JournalBlock block = std::move(m_spares.back());
        m_spares.pop_back();
        return block;
    }
    return mapBlock(size);
}

void JournalBlockPool::giveBack(JournalBlock block)
{
    // A block that is not kept is unmapped when the by-value parameter goes.
    if (block.isMapped() && block.size() == JournalBlock::kStandardBytes &&
        m_spares.size() < m_boundBlocks) {
        m_spares.push_back(std::move(block));
    }
}
