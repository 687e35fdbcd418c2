#include "ColdMemory.h"

#include <sys/mman.h>
#include <unistd.h>

ColdMemory::ColdMemory()
{
    void *memory =
        ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    // Without huge pages the held memory would come from the small blocks, not from the large
    // ones that the relays' journals take. Advice that is refused leaves small pages: the
    // round is then less cold, not wrong.
    [[maybe_unused]] const int advised = ::madvise(memory, kBytes, MADV_HUGEPAGE);
    auto *bytes = static_cast<volatile char *>(memory);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (std::size_t offset = 0; offset < kBytes; offset += page) {
        bytes[offset] = 1;
    }
    m_memory = memory;
}

ColdMemory::~ColdMemory()
{
    if (m_memory) {
        // Fails only for a range that was never mapped.
        [[maybe_unused]] const int unmapped = ::munmap(m_memory, kBytes);
    }
}
