#include "journal/JournalBlockSpace.h"

#include <sys/mman.h>

#include <cstdint>

JournalBlock JournalBlockSpace::cut()
{
    constexpr std::size_t block = JournalBlock::kStandardBytes;
    if (m_left < block && !reserve()) {
        return JournalBlock(block);
    }
    char *base = m_next;
    m_next += block;
    m_left -= block;
    return JournalBlock::present(base, block);
}

bool JournalBlockSpace::reserve()
{
    release();
    constexpr std::size_t block = JournalBlock::kStandardBytes;
    constexpr std::size_t wanted = kBlocksPerReservation * block;
    // A block more than wanted, so that a stretch of wanted bytes at a multiple of the block's
    // size lies in it; what lies before and after that stretch goes back at once.
    void *mapped = ::mmap(nullptr, wanted + block, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    auto *start = static_cast<char *>(mapped);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = (block - address % block) % block;
    // Both fail only for a range that is not a mapping, which these are.
    if (head > 0) {
        ::munmap(start, head);
    }
    ::munmap(start + head + wanted, block - head);
    m_next = start + head;
    m_left = wanted;
    // A hint, as for a block of its own: without huge pages the blocks still work.
    ::madvise(m_next, m_left, MADV_HUGEPAGE);
    return true;
}

void JournalBlockSpace::release()
{
    if (m_left > 0) {
        // Fails only for a range that is not a mapping, which this one is.
        ::munmap(m_next, m_left);
    }
    m_next = nullptr;
    m_left = 0;
}
