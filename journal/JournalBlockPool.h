#pragma once

#include "journal/JournalBlock.h"

#include <cstddef>
#include <vector>

// The journal's blocks of the standard size that no run uses any more, kept mapped and
// present for the next run instead of given back to the system: a run that reuses them
// stores its chunks with a copy alone, without the page faults or the zeroing that fresh
// memory costs. It keeps at most its bound; a block beyond it is unmapped. Shared by a
// journal and its runs, which may outlive it. Not thread-safe.
class JournalBlockPool
{
public:
    // What the pool keeps when it is told nothing else: a few blocks.
    static constexpr std::size_t kDefaultBoundBytes = 4 * JournalBlock::kStandardBytes;

    JournalBlockPool() = default;
    JournalBlockPool(const JournalBlockPool &) = delete;
    JournalBlockPool &operator=(const JournalBlockPool &) = delete;
    virtual ~JournalBlockPool() = default;

    // Keeps at most bytes of blocks from now on (a part of a block counts as a whole one);
    // the spare blocks beyond that are unmapped at once.
    void setBound(std::size_t bytes);
    // A block of size bytes: a spare one when size is the standard size and one is kept,
    // otherwise one mapped now. Unmapped when the system has no memory for it.
    JournalBlock take(std::size_t size);
    // Keeps block for the next take when it is of the standard size and the bound allows it;
    // unmaps it otherwise.
    void giveBack(JournalBlock block);
    // The blocks kept for reuse.
    std::size_t spareCount() const { return m_spares.size(); }

protected:
    // Maps a new block of size bytes. Tests replace it.
    virtual JournalBlock mapBlock(std::size_t size) { return JournalBlock(size); }

private:
    std::vector<JournalBlock> m_spares; // the most recently given back last
    std::size_t m_boundBlocks = kDefaultBoundBytes / JournalBlock::kStandardBytes;
};
