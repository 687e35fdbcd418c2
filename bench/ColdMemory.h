#pragma once

#include <cstddef>

// Makes the next relay take cold memory: memory that no recent run freed. While it lives it
// holds kBytes of huge pages, taken (and written) when it is made. The pages that the runs
// before it freed are the first that the system hands out again, still backed by the host and
// warm in the caches; held here, they leave the relay that starts next to take memory that has
// lain free for long, which a virtual machine's balloon has given back to its host (a first
// write of it costs a fault in the host too) and no cache holds: what a service started on an
// idle machine meets. Main thread only.
class ColdMemory
{
public:
    static constexpr std::size_t kBytes = std::size_t(1) << 30; // 1 GiB

    ColdMemory();
    ~ColdMemory();
    ColdMemory(const ColdMemory &) = delete;
    ColdMemory &operator=(const ColdMemory &) = delete;

    // The pages are held; false when the memory could not be had (the round is then not cold).
    bool held() const { return m_memory != nullptr; }

private:
    void *m_memory = nullptr; // kBytes, mapped and written; null when the map failed
};
