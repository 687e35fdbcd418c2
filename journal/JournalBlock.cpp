#include "journal/JournalBlock.h"

#include <sys/mman.h>

#include <cerrno>
#include <utility>

JournalBlock::JournalBlock(std::size_t size)
{
    void *base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return;
    }
    m_base = static_cast<char *>(base);
    m_size = size;
    // A hint: without huge pages the block still works, on pages of 4 KiB.
    ::madvise(base, size, MADV_HUGEPAGE);
    makePresent();
}

JournalBlock JournalBlock::present(char *base, std::size_t size)
{
    JournalBlock block;
    block.m_base = base;
    block.m_size = size;
    block.makePresent();
    return block;
}

void JournalBlock::makePresent()
{
    // Without populating (kernels before 5.14) the block still works, its pages then come one
    // fault at a time.
    if (::madvise(m_base, m_size, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
        // The pages cannot be had (a memory limit): the block would fail at its first write.
        unmap();
    }
}

JournalBlock::JournalBlock(JournalBlock &&other) noexcept
    : m_base(std::exchange(other.m_base, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{}

JournalBlock &JournalBlock::operator=(JournalBlock &&other) noexcept
{
    if (this != &other) {
        unmap();
        m_base = std::exchange(other.m_base, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void JournalBlock::unmap()
{
    if (m_base) {
        // Fails only for a range that is not a mapping, which this one is.
        ::munmap(m_base, m_size);
        m_base = nullptr;
        m_size = 0;
    }
}
