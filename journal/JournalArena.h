#pragma once

#include "journal/JournalBlock.h"

#include <cstddef>
#include <memory>
#include <vector>

class JournalBlockPool;

// The memory of one journal run, handed out in order from large blocks and given back all at
// once when the arena goes, which is all a run needs: it only grows. The blocks come from the
// journal's pool and go back to it, so that the next run finds them mapped and present; an
// arena without a pool maps and unmaps its own. Not thread-safe.
class JournalArena
{
public:
    // pool: where blocks come from and go back to; null for blocks of the arena's own.
    explicit JournalArena(std::shared_ptr<JournalBlockPool> pool = nullptr);
    JournalArena(const JournalArena &) = delete;
    JournalArena &operator=(const JournalArena &) = delete;
    JournalArena(JournalArena &&) noexcept = default;
    // Gives this arena's blocks back first.
    JournalArena &operator=(JournalArena &&other) noexcept;
    ~JournalArena() { giveBackBlocks(); }

    // Obtains a block now, so that the next allocations that fit in it need no memory from
    // the system; false when none can be had.
    bool prepare();

    // length bytes at a multiple of alignment (a power of two, at most 4096), valid for as
    // long as the arena lives; null when no memory is left.
    void *allocate(std::size_t length, std::size_t alignment);
    // What allocate() can still hand out from the block being filled at a multiple of
    // alignment, without a new block; 0 without one.
    std::size_t spaceLeft(std::size_t alignment) const;
    // Takes back what was handed out from end on, when end lies in the block being filled
    // (the latest allocations, not used after all); nothing otherwise.
    void takeBackFrom(const void *end);

private:
    // A block of size bytes from the pool, or mapped here without one.
    JournalBlock obtainBlock(std::size_t size);
    void giveBackBlocks();

    std::shared_ptr<JournalBlockPool> m_pool; // null: the blocks are unmapped with the arena
    std::vector<JournalBlock> m_blocks;       // every block, the one being filled last
    std::size_t m_used = 0;                   // bytes handed out from the last block
};
