// Journal append throughput, and the memory that a 256 MiB journal costs per payload byte.
//   build/bench/bench_journal

#include "journal/PacketJournal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <vector>

namespace {

constexpr long kMiB = 1024 * 1024;

// Appends blocks of range(0) bytes; the journal is cleared (untimed) whenever it holds
// range(1) MiB, as a new source connection clears it. Every clear hands the run's blocks to
// the journal's pool, which keeps as many as its bound (a few: no limit is set) for the next
// run: with the small bound appends refill blocks already present, which also stay within the
// caches; with the large one they mostly fill newly mapped blocks, as a long match does.
void BM_JournalAppend(benchmark::State &state)
{
    const auto blockSize = static_cast<int>(state.range(0));
    const long clearEvery = state.range(1) * kMiB / blockSize;
    const std::vector<char> block(static_cast<std::size_t>(blockSize), 'x');
    PacketJournal journal;
    long appended = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(journal.JournalAppend(block.data(), blockSize));
        if (++appended % clearEvery == 0) {
            state.PauseTiming();
            journal.JournalClear();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_JournalAppend)->ArgNames({"block", "MiB"})->ArgsProduct({{64, 4096}, {4, 256}});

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
    constexpr long kPayload = 256 * kMiB;
    const std::vector<char> block(static_cast<std::size_t>(blockSize), 'x');
    // What earlier runs freed must not be counted as the journal's.
    malloc_trim(0);
    const long before = residentBytes();
    PacketJournal journal;
    for (long total = 0; total < kPayload; total += blockSize) {
        journal.JournalAppend(block.data(), blockSize);
    }
    const long after = residentBytes();
    std::printf("memory per payload byte, %d-byte blocks: %.4f\n", blockSize,
                static_cast<double>(after - before) / static_cast<double>(kPayload));
}

} // namespace

int main(int argc, char **argv)
{
    reportMemoryPerByte(4096);
    reportMemoryPerByte(64);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
