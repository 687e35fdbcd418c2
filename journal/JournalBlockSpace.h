#pragma once

#include "journal/JournalBlock.h"

#include <cstddef>

// Address space for many blocks of the standard size, reserved at once and cut into blocks one
// after another: the reservation is advised onto huge pages once, so that each block cut from it
// costs one call that makes its pages present, where a block mapped on its own costs three (map,
// advise, make present). A block cut from it is its own: it is unmapped alone when it goes, and
// leaves a hole in the space. Nothing of the space is memory until a block is cut: a reservation
// that the system does not count against its memory. Not thread-safe: one thread cuts.
class JournalBlockSpace
{
public:
    // Blocks reserved at a time.
    static constexpr std::size_t kBlocksPerReservation = 16;

    JournalBlockSpace() = default;
    JournalBlockSpace(const JournalBlockSpace &) = delete;
    JournalBlockSpace &operator=(const JournalBlockSpace &) = delete;
    // The space not cut yet goes back; the blocks cut stay.
    ~JournalBlockSpace() { release(); }

    // The next block of the standard size, its pages present, at a multiple of its size; a
    // block of its own mapping when no space can be reserved; unmapped when the system has no
    // memory for its pages.
    JournalBlock cut();
    // Gives back the space not cut yet; the next cut reserves afresh.
    void release();
    // Blocks that can still be cut before the next reservation.
    std::size_t blocksLeft() const { return m_left / JournalBlock::kStandardBytes; }

private:
    // Reserves kBlocksPerReservation blocks, placed at a multiple of the block's size; false
    // when the system refuses.
    bool reserve();

    char *m_next = nullptr; // where the next block is cut; null without a reservation
    std::size_t m_left = 0; // bytes of the reservation from m_next on
};
