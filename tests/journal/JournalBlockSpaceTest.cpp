#include "journal/JournalBlockSpace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr std::size_t kBlock = JournalBlock::kStandardBytes;

// Blocks cut from the space, over more than one reservation: each is whole, writable, placed at
// a multiple of its size, apart from every other, and goes on its own without taking the others
// or the space left with it.
TEST(JournalBlockSpace, CutsWholeSeparateBlocksThatGoOnTheirOwn)
{
    JournalBlockSpace space;
    std::vector<JournalBlock> blocks;
    const std::size_t count = JournalBlockSpace::kBlocksPerReservation + 2;
    for (std::size_t k = 0; k < count; ++k) {
        blocks.push_back(space.cut());
        const JournalBlock &block = blocks.back();
        ASSERT_TRUE(block.isMapped());
        EXPECT_EQ(block.size(), kBlock);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.base()) % kBlock, 0u);
        std::memset(block.base(), static_cast<int>('a' + k % 26), kBlock);
    }
    EXPECT_EQ(space.blocksLeft(), JournalBlockSpace::kBlocksPerReservation - 2);
    std::set<char *> bases;
    for (const JournalBlock &block : blocks) {
        bases.insert(block.base());
    }
    EXPECT_EQ(bases.size(), count);

    // Every second one goes; the others keep their bytes, and the space still cuts.
    for (std::size_t k = 0; k < count; k += 2) {
        blocks[k] = JournalBlock();
    }
    const JournalBlock next = space.cut();
    ASSERT_TRUE(next.isMapped());
    std::memset(next.base(), 'z', kBlock);
    for (std::size_t k = 1; k < count; k += 2) {
        const char expected = static_cast<char>('a' + k % 26);
        EXPECT_EQ(blocks[k].base()[0], expected);
        EXPECT_EQ(blocks[k].base()[kBlock - 1], expected);
    }

    // What was not cut goes back; a block cut before stays, and the next cut reserves afresh.
    space.release();
    EXPECT_EQ(space.blocksLeft(), 0u);
    EXPECT_EQ(next.base()[kBlock - 1], 'z');
    EXPECT_TRUE(space.cut().isMapped());
    EXPECT_EQ(space.blocksLeft(), JournalBlockSpace::kBlocksPerReservation - 1);
}

} // namespace
