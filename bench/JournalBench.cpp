// Journal append throughput, and the memory that a 256 MiB journal costs per payload byte.
//   build/bench/bench_journal

#include "relay/PacketJournal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

void BM_JournalAppend(benchmark::State &state)
{
    const auto blockSize = static_cast<int>(state.range(0));
    const std::vector<char> block(static_cast<std::size_t>(blockSize), 'x');
    PacketJournal journal;
    std::int64_t appended = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(journal.JournalAppend(block.data(), blockSize));
        // Keeps the journal at a bounded size, so that the run measures appends, not paging.
        if (++appended % 65536 == 0) {
            state.PauseTiming();
            journal.JournalClear();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_JournalAppend)->Arg(64)->Arg(4096);

long residentBytes()
{
    std::ifstream status("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    status >> pages >> resident;
    return resident * 4096;
}

// Resident memory per payload byte of a 256 MiB journal in blocks of blockSize bytes.
void reportMemoryPerByte(int blockSize)
{
    constexpr long kPayload = 256L * 1024 * 1024;
    const std::vector<char> block(static_cast<std::size_t>(blockSize), 'x');
    const long before = residentBytes();
    {
        PacketJournal journal;
        for (long total = 0; total < kPayload; total += blockSize) {
            journal.JournalAppend(block.data(), blockSize);
        }
        const long after = residentBytes();
        std::printf("memory per payload byte, %d-byte blocks: %.4f\n", blockSize,
                    static_cast<double>(after - before) / static_cast<double>(kPayload));
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    reportMemoryPerByte(4096);
    reportMemoryPerByte(64);
    return 0;
}
