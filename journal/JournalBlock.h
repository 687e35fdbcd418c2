#pragma once

#include <cstddef>

// One anonymous mapping of a journal's memory, unmapped when the block goes. Its pages are
// made present when it is mapped, on huge pages where the system offers them, so that storing
// a chunk in it costs a copy rather than a page fault for every 4 KiB written, a fault that is
// dear on a virtual machine. Not thread-safe.
class JournalBlock
{
public:
    // The size of the blocks that are kept for reuse: one huge page on x86-64, which the kernel
    // can back by one page when the block is mapped at a multiple of it (it places mappings of
    // this size so).
    static constexpr std::size_t kStandardBytes = std::size_t{2} << 20;

    // No mapping.
    JournalBlock() = default;
    // Maps size bytes, a multiple of the page size; unmapped (isMapped() false) when the
    // system has no memory for them.
    explicit JournalBlock(std::size_t size);
    // Takes over size bytes at base, a range of a mapping of its own (JournalBlockSpace), and
    // makes its pages present; unmapped when the system has no memory for them.
    static JournalBlock present(char *base, std::size_t size);
    JournalBlock(JournalBlock &&other) noexcept;
    JournalBlock &operator=(JournalBlock &&other) noexcept;
    JournalBlock(const JournalBlock &) = delete;
    JournalBlock &operator=(const JournalBlock &) = delete;
    ~JournalBlock() { unmap(); }

    bool isMapped() const { return m_base != nullptr; }
    char *base() const { return m_base; }
    std::size_t size() const { return m_size; }

private:
    // Makes the pages present; unmaps the block when the system has no memory for them.
    void makePresent();
    void unmap();

    char *m_base = nullptr; // the mapping; null when there is none
    std::size_t m_size = 0; // its length in bytes
};
