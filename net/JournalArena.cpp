#include "net/JournalArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// One huge page on x86-64; a block of this size is what the kernel can back by one.
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;

std::size_t roundUp(std::size_t value, std::size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

JournalArena::Block::Block(std::size_t size)
{
    void *base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return;
    }
    m_base = static_cast<char *>(base);
    m_size = size;
    // Both are hints: without huge pages or without populating (kernels before 5.14) the
    // block still works, its pages then come one fault at a time.
    ::madvise(base, size, MADV_HUGEPAGE);
    if (::madvise(base, size, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
        // The pages cannot be had (a memory limit): the block would fail at its first write.
        ::munmap(base, size);
        m_base = nullptr;
        m_size = 0;
    }
}

JournalArena::Block::Block(Block &&other) noexcept
    : m_base(std::exchange(other.m_base, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{}

JournalArena::Block::~Block()
{
    if (m_base) {
        ::munmap(m_base, m_size);
    }
}

bool JournalArena::prepare()
{
    Block block(kBlockBytes);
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
    if (m_blocks.empty() || offset > m_blocks.back().size() ||
        m_blocks.back().size() - offset < length) {
        Block block(roundUp(std::max<std::size_t>(length, 1), kBlockBytes));
        if (!block.isMapped()) {
            return nullptr;
        }
        m_blocks.push_back(std::move(block));
        offset = 0;
    }
    m_used = offset + length;
    return m_blocks.back().base() + offset;
}
