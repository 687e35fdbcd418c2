/*
 * Hands out memory by advancing one offset through the last block of a list, and appends a block
 * when a request does not fit. Earlier blocks stay where they are, so pointers into them remain
 * valid, but their unused tails are not returned to. Blocks come from the pool if there is one and
 * leave together.
 */
#include "journal/JournalArena.h"

#include "journal/JournalBlockPool.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

std::size_t roundUp(std::size_t value, std::size_t multiple)
{
    // With 4096 as multiple, 5000 becomes 8192 and 4096 stays 4096.
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

JournalArena::JournalArena(std::shared_ptr<JournalBlockPool> pool)
    : m_pool(std::move(pool))
{}

JournalArena &JournalArena::operator=(JournalArena &&other) noexcept
{
    if (this != &other) {
        // Must precede the change of m_pool, or these blocks would go to the other arena's pool.
        giveBackBlocks();
        m_pool = std::move(other.m_pool);
        m_blocks = std::move(other.m_blocks);
        m_used = std::exchange(other.m_used, 0);
    }
    return *this;
}

JournalBlock JournalArena::obtainBlock(std::size_t size)
{
    return m_pool ? m_pool->take(size) : JournalBlock(size);
}

void JournalArena::giveBackBlocks()
{
    if (m_pool) {
        for (JournalBlock &block : m_blocks) {
            m_pool->giveBack(std::move(block));
        }
    }
    m_blocks.clear();
    m_used = 0;
}

bool JournalArena::prepare()
{
    JournalBlock block = obtainBlock(JournalBlock::kStandardBytes);
    if (!block.isMapped()) {
        return false;
    }
    m_blocks.push_back(std::move(block));
    m_used = 0;
    return true;
}

void *JournalArena::allocate(std::size_t length, std::size_t alignment)
{
    // Blocks start on a page, so an offset aligned within the block is aligned in memory.
    std::size_t offset = roundUp(m_used, alignment);
    // Testing offset against the size first keeps the unsigned subtraction from wrapping.
    if (m_blocks.empty() || offset > m_blocks.back().size() ||
        m_blocks.back().size() - offset < length) {
        // A length of 0 still asks for a whole block; 3 MiB gets one of 4 MiB.
        JournalBlock block =
            obtainBlock(roundUp(std::max<std::size_t>(length, 1), JournalBlock::kStandardBytes));
        // Failure leaves m_used alone, so smaller requests may still fit the current block.
        if (!block.isMapped()) {
            return nullptr;
        }
        m_blocks.push_back(std::move(block));
        offset = 0;
    }
    m_used = offset + length;
    return m_blocks.back().base() + offset;
}

std::size_t JournalArena::spaceLeft(std::size_t alignment) const
{
    if (m_blocks.empty()) {
        return 0;
    }
    const std::size_t offset = roundUp(m_used, alignment);
    const std::size_t size = m_blocks.back().size();
    return offset < size ? size - offset : 0;
}

void JournalArena::takeBackFrom(const void *end)
{
    if (m_blocks.empty()) {
        return;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(m_blocks.back().base());
    const auto at = reinterpret_cast<std::uintptr_t>(end);
    if (at >= base && at <= base + m_used) {
        m_used = at - base;
    }
}
