#pragma once

#include <cstddef>
#include <vector>

// The memory of one journal run, handed out in order from large blocks and given back all at
// once when the arena goes, which is all a run needs: it only grows. A block's pages are
// made present when it is mapped, on huge pages where the system offers them, so that
// storing a chunk costs a copy rather than a page fault for every 4 KiB written, a fault that
// is dear on a virtual machine. Not thread-safe.
class JournalArena
{
public:
    JournalArena() = default;
    JournalArena(const JournalArena &) = delete;
    JournalArena &operator=(const JournalArena &) = delete;
    JournalArena(JournalArena &&) noexcept = default;
    JournalArena &operator=(JournalArena &&) noexcept = default;

    // Maps a block now, so that the next allocations that fit in it need no memory from the
    // system; false when none can be had.
    bool prepare();

    // length bytes at a multiple of alignment (a power of two, at most 4096), valid for as
    // long as the arena lives; null when no memory is left.
    void *allocate(std::size_t length, std::size_t alignment);

private:
    // One anonymous mapping, unmapped when the block goes.
    class Block
    {
    public:
        explicit Block(std::size_t size);
        Block(Block &&other) noexcept;
        Block &operator=(Block &&other) = delete;
        Block(const Block &) = delete;
        Block &operator=(const Block &) = delete;
        ~Block();

        bool isMapped() const { return m_base != nullptr; }
        char *base() const { return m_base; }
        std::size_t size() const { return m_size; }

    private:
        char *m_base = nullptr;
        std::size_t m_size = 0;
    };

    std::vector<Block> m_blocks; // every block, the one being filled last
    std::size_t m_used = 0;      // bytes handed out from the last block
};
