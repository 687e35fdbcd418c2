// The relay measured side by side with the tools an operator would use instead and with the
// machine's floor: the real window on the offscreen platform, driven through Start and its
// Connect boxes, against ncat --broker, a socat + tee pipeline and the C reference epollfan
// (compiled at start; see EpollfanBuild), as shipped and with its journal on huge pages (the
// floor that Tresqual is held to), each with five scoreboards on loopback, with Tresqual's
// service beside them as a process of its own (it has no goal). Beside each relay's CPU, the
// receivers' and the whole machine's, so that a saving that only moves work into the
// receivers shows. Then, for Tresqual alone, the gaps that live scoreboards see while a third
// is being linked, and the engine without the window fanning out to 64 scoreboards against
// five, as bytes delivered in all and relay CPU per delivered byte; the service with and
// without a monitoring system asking its status page for the metrics every second, and with
// and without recording every run; and how closely tresqual-replay keeps a recording's timing.
// The throughput runs also give each relay's system calls and page faults per MiB, the time
// until its first chunk reaches every scoreboard, and, after the warm rounds, one cold round
// each (see ColdMemory), with the worst round of all beside the medians: a relay that is fast
// only on memory that the run before it left warm shows.
//   build/bench/bench_relay [throughput] [status] [latency] [replay] [idle] [memory] [stalled]
//                           [linkgap] [replaygap] [fanout64] [bridge] [sentinel] [recording]
//                           [pull] [pullstall]
// (no names: every figure; the tick gap of the throughput runs comes with throughput).
// A figure is the median of kRounds runs with their [min-max], the relays interleaved: each
// round measures every relay once, one after another.
// Prints one line per figure; ends with status 1 when any scoreboard did not receive exactly
// the bytes sent, or any run failed.

#include "BridgeFigure.h"
#include "BridgeTarget.h"
#include "Checks.h"
#include "ColdMemory.h"
#include "EngineTarget.h"
#include "EpollfanBuild.h"
#include "FigureCells.h"
#include "Figures.h"
#include "PullFigure.h"
#include "ReferenceTargets.h"
#include "RelaydTarget.h"
#include "ReplayTiming.h"
#include "SerialFigure.h"
#include "TresqualTarget.h"
#include "net/DescriptorReserve.h"

#include <QApplication>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace {

// Rounds of every figure; each round measures every relay once, one after another, so that a
// change in the machine's load falls on all of them alike.
constexpr int kRounds = 5;
// Rounds of the pull figure: five relays, 1,000 clients for two of them.
constexpr int kPullRounds = 3;
// The scoreboards of the fan-out figure, and those that it is compared with.
constexpr int kManyScoreboards = 64;
constexpr int kFewScoreboards = 5;

// The columns: Tresqual (the window), its service as a process of its own, then the relays
// that Tresqual is compared with; the last, the C reference on huge pages, is the floor.
enum Column { kTresqual, kRelayd, kNcat, kSocat, kEpollfan, kEpollfanHuge, kColumns };

// One figure for every column.
struct Row
{
    const Figure &operator[](Column column) const { return cells[std::size_t(column)].median; }

    std::array<Cell, kColumns> cells;
};

// What each column's runs of one figure gave.
struct Runs
{
    void add(Column column, Figure value)
    {
        if (value) {
            values[std::size_t(column)].push_back(*value);
        }
    }
    // Each column's highest value, as the cell's figure.
    Row highest() const
    {
        Row row;
        for (int column = 0; column < kColumns; ++column) {
            const auto &runs = values[std::size_t(column)];
            if (!runs.empty()) {
                row.cells[std::size_t(column)].median = *std::max_element(runs.begin(), runs.end());
            }
        }
        return row;
    }
    Row medians() const
    {
        Row row;
        for (int column = 0; column < kColumns; ++column) {
            row.cells[std::size_t(column)] = summary(values[std::size_t(column)]);
        }
        return row;
    }

    std::array<std::vector<double>, kColumns> values;
};

// Whether a figure met its goal; Unknown when a figure that it needs is missing.
enum class Verdict { NoGoal, Met, Missed, Unknown };

Verdict atLeast(Figure value, double bound)
{
    return !value ? Verdict::Unknown : *value >= bound ? Verdict::Met : Verdict::Missed;
}

Verdict atMost(Figure value, double bound)
{
    return !value ? Verdict::Unknown : *value <= bound ? Verdict::Met : Verdict::Missed;
}

const char *verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::NoGoal:
        return "";
    case Verdict::Met:
        return ": met";
    case Verdict::Missed:
        return ": MISSED";
    case Verdict::Unknown:
        break;
    }
    return ": not judged, a figure is missing";
}

constexpr const char *kRowFormat = "%-50s %24s %24s %24s %24s %24s %24s %7s %10s %10s %10s  %s%s\n";

void printHeader()
{
    std::printf(kRowFormat, "figure", "Tresqual", "tresqual-relayd", "ncat --broker", "socat+tee",
                "epollfan", "epollfan, huge pages", "T/ncat", "T/epollfan", "T/huge", "relayd/huge",
                "goal", "");
}

// One line: the targets' values, the ratios of the medians (Tresqual's to each reference, and
// the service's to the floor), and the goal with whether it was met.
void printRow(const char *figure, const Row &row, int decimals, const char *goal, Verdict verdict)
{
    std::printf(
        kRowFormat, figure, shown(row.cells[kTresqual], decimals).c_str(),
        shown(row.cells[kRelayd], decimals).c_str(), shown(row.cells[kNcat], decimals).c_str(),
        shown(row.cells[kSocat], decimals).c_str(), shown(row.cells[kEpollfan], decimals).c_str(),
        shown(row.cells[kEpollfanHuge], decimals).c_str(),
        shown(ratio(row[kTresqual], row[kNcat]), 2).c_str(),
        shown(ratio(row[kTresqual], row[kEpollfan]), 2).c_str(),
        shown(ratio(row[kTresqual], row[kEpollfanHuge]), 2).c_str(),
        shown(ratio(row[kRelayd], row[kEpollfanHuge]), 2).c_str(), goal, verdictText(verdict));
    std::fflush(stdout);
}

// Lets this process open as many descriptors as the system allows it: the fan-out runs hold
// several for each of their scoreboards. Left as it is when it cannot be raised.
// The longest of the figures that rounds gave; nothing when none did.
Figure longestOf(const std::function<Figure()> &measure)
{
    Figure longest;
    for (int round = 0; round < kRounds; ++round) {
        if (const Figure value = measure()) {
            longest = std::max(longest.value_or(0), *value);
        }
    }
    return longest;
}

// A single figure that only Tresqual has.
Row tresqualOnly(Figure value)
{
    Row row;
    row.cells[kTresqual].median = value;
    return row;
}

// A figure that only Tresqual has, from its rounds.
Row tresqualOnly(const Runs &runs)
{
    Row row;
    row.cells[kTresqual] = runs.medians().cells[kTresqual];
    return row;
}

// The service with an extra against the service without it, run after run: throughput and
// relay CPU (and, with latency, the latency's p50 and p99), each as plain, other and other/plain.
// goal: what other/plain of the relay CPU is held to (at most bound), or null for none.
void compareService(const char *title, const char *extraName, RelayTarget &plain,
                    RelayTarget &other, Checks &checks, bool latency, const char *goal,
                    double bound)
{
    std::array<std::vector<double>, 2> megabytes;
    std::array<std::vector<double>, 2> cpu;
    std::array<std::vector<double>, 2> p50;
    std::array<std::vector<double>, 2> p99;
    for (int round = 0; round < kRounds; ++round) {
        RelayTarget *const pair[] = {&plain, &other};
        for (std::size_t k = 0; k < 2; ++k) {
            if (const auto figures = measureThroughput(*pair[k], checks)) {
                megabytes[k].push_back(figures->megabytesPerSecond);
                cpu[k].push_back(figures->relayCpuSeconds);
            }
            if (latency) {
                if (const auto figures = measureLatency(*pair[k], checks)) {
                    p50[k].push_back(figures->p50Us);
                    p99[k].push_back(figures->p99Us);
                }
            }
        }
    }
    const auto show = [&](const char *what, const std::array<std::vector<double>, 2> &runs,
                          int decimals, const char *rowGoal) {
        const Cell without = summary(runs[0]);
        const Cell with = summary(runs[1]);
        const Figure change = ratio(with.median, without.median);
        std::printf("%-48s %24s %24s   %s/not %5.2fx", what, shown(without, decimals).c_str(),
                    shown(with, decimals).c_str(), extraName, change.value_or(0));
        if (rowGoal) {
            std::printf("   goal %s%s", rowGoal, verdictText(atMost(change, bound)));
        }
        std::printf("\n");
    };
    std::printf("%s\n", title);
    show("  throughput, 64 MiB (MB/s)", megabytes, 1, nullptr);
    show("  relay CPU during that run (s)", cpu, 3, goal);
    if (latency) {
        show("  latency p50, 64-byte messages at 200/s (us)", p50, 1, nullptr);
        show("  latency p99 (us)", p99, 1, nullptr);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The socat pipeline's processes outlive their shell when it is ended: they are handed to
    // this process, which reaps them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A failure leaves the limit that was; a run that then runs short fails its checks.
    DescriptorReserve::raiseSoftLimit();
    QApplication application(argc, argv);
    const QStringList chosen = application.arguments().mid(1);
    const auto wanted = [&chosen](const char *figure) {
        return chosen.isEmpty() || chosen.contains(QLatin1String(figure));
    };

    Checks checks;
    const EpollfanBuild epollfanBuild;
    TresqualTarget tresqual(checks);
    RelaydTarget relayd(TRESQUAL_RELAYD_PROGRAM);
    NcatBrokerTarget ncat;
    SocatTeeTarget socat;
    EpollfanTarget epollfan(epollfanBuild.program());
    EpollfanTarget epollfanHuge(epollfanBuild.program(), true);
    // A column without a target (the C reference that could not be built) shows n/a.
    const bool reference = epollfanBuild.ready();
    const std::array<RelayTarget *, kColumns> targets{&tresqual,
                                                      &relayd,
                                                      &ncat,
                                                      &socat,
                                                      reference ? &epollfan : nullptr,
                                                      reference ? &epollfanHuge : nullptr};
    // Measures every target of columns in turn, kRounds times over, so that a change in the
    // machine's load falls on all of them alike.
    const auto eachRound = [&targets](std::initializer_list<Column> columns,
                                      const std::function<void(Column, RelayTarget &)> &measure) {
        for (int round = 0; round < kRounds; ++round) {
            for (const Column column : columns) {
                if (RelayTarget *target = targets[std::size_t(column)]) {
                    measure(column, *target);
                }
            }
        }
    };
    const auto everyColumn = {kTresqual, kRelayd, kNcat, kSocat, kEpollfan, kEpollfanHuge};
    // Journal memory decides nothing where the journal is not filled fast: the floor is left
    // out of the slow and the idle figures, which take ten seconds a run.
    const auto withoutFloor = {kTresqual, kRelayd, kNcat, kSocat, kEpollfan};

    std::printf("Five scoreboards on loopback; MB = 10^6 bytes; T/x is Tresqual's value over x's, "
                "relayd/huge the service's over epollfan's on huge pages. Each figure is the "
                "median of %d rounds with [min-max] (a gap: the longest of them); a round "
                "measures every relay once, one after another.\n",
                kRounds);
    if (!reference) {
        std::printf("Note: %s.\n", epollfanBuild.note().c_str());
    }
    printHeader();

    Figure tickGapThroughput;
    if (wanted("throughput")) {
        Runs megabytes;
        Runs relayCpu;
        Runs receiversCpu;
        Runs relayAndReceiversCpu;
        Runs machineCpu;
        Runs syscalls;
        Runs faults;
        Runs firstChunk;
        Runs coldCpu;
        Runs coldFaults;
        Runs coldFirstChunk;
        std::string syscallNote;
        // What every round of a column gave, the cold one included: its worst.
        Runs everyCpu;
        Runs everyFirstChunk;
        const auto measure = [&](Column column, RelayTarget &target) {
            const auto figures = measureThroughput(target, checks, &syscallNote);
            if (figures) {
                everyCpu.add(column, figures->relayCpuSeconds);
                everyFirstChunk.add(column, figures->firstChunkUs);
                if (column == kTresqual) {
                    tickGapThroughput =
                        std::max(tickGapThroughput.value_or(0),
                                 static_cast<double>(tresqual.lastRunTickGapNs()) / 1e6);
                }
            }
            return figures;
        };
        eachRound(everyColumn, [&](Column column, RelayTarget &target) {
            const auto figures = measure(column, target);
            if (!figures) {
                return;
            }
            megabytes.add(column, figures->megabytesPerSecond);
            relayCpu.add(column, figures->relayCpuSeconds);
            receiversCpu.add(column, figures->receiversCpuSeconds);
            relayAndReceiversCpu.add(column,
                                     figures->relayCpuSeconds + figures->receiversCpuSeconds);
            machineCpu.add(column, figures->machineCpuSeconds);
            syscalls.add(column, figures->syscallsPerMiB);
            faults.add(column, figures->pageFaultsPerMiB);
            firstChunk.add(column, figures->firstChunkUs);
        });
        // One cold round after the warm ones, each relay on memory that no run before it freed.
        bool allCold = true;
        for (const Column column : everyColumn) {
            if (RelayTarget *target = targets[std::size_t(column)]) {
                const ColdMemory cold;
                allCold &= cold.held();
                if (const auto figures = measure(column, *target)) {
                    coldCpu.add(column, figures->relayCpuSeconds);
                    coldFaults.add(column, figures->pageFaultsPerMiB);
                    coldFirstChunk.add(column, figures->firstChunkUs);
                }
            }
        }
        const Row speed = megabytes.medians();
        printRow("throughput, 64 MiB (MB/s)", speed, 1, ">= 1.0x epollfan, huge pages",
                 atLeast(ratio(speed[kTresqual], speed[kEpollfanHuge]), 1.0));
        const Row used = relayCpu.medians();
        printRow("  relay CPU during that run (s)", used, 3, "<= 1.0x epollfan, huge pages",
                 atMost(ratio(used[kTresqual], used[kEpollfanHuge]), 1.0));
        const Row worst = everyCpu.highest();
        printRow("  relay CPU, worst round, cold included (s)", worst, 3,
                 "relayd <= 1.2x huge's worst",
                 atMost(ratio(worst[kRelayd], worst[kEpollfanHuge]), 1.2));
        printRow("  relay CPU, cold round (s)", coldCpu.medians(), 3,
                 allCold ? "" : "(memory for the cold round was refused)", Verdict::NoGoal);
        printRow("  receivers' CPU (s)", receiversCpu.medians(), 3, "", Verdict::NoGoal);
        printRow("  relay and receivers together (s)", relayAndReceiversCpu.medians(), 3, "",
                 Verdict::NoGoal);
        printRow("  whole machine's CPU, both cores (s)", machineCpu.medians(), 3,
                 "(other work on the machine included)", Verdict::NoGoal);
        const Row calls = syscalls.medians();
        printRow("  relay's system calls per MiB", calls, 1, "relayd <= 1.5x huge",
                 atMost(ratio(calls[kRelayd], calls[kEpollfanHuge]), 1.5));
        if (!syscallNote.empty()) {
            std::printf("  (system calls not counted: %s)\n", syscallNote.c_str());
        }
        printRow("  relay's page faults per MiB", faults.medians(), 1, "", Verdict::NoGoal);
        printRow("  relay's page faults per MiB, cold round", coldFaults.medians(), 1, "",
                 Verdict::NoGoal);
        printRow("  first chunk at every scoreboard (us)", firstChunk.medians(), 1, "",
                 Verdict::NoGoal);
        const Row firstWorst = everyFirstChunk.highest();
        // Judged by the worse of the window and the service; unknown when either is missing.
        const Figure firstWorstOfOurs = firstWorst[kTresqual] && firstWorst[kRelayd]
                                            ? std::max(firstWorst[kTresqual], firstWorst[kRelayd])
                                            : Figure();
        printRow("  first chunk, worst round, cold included (us)", firstWorst, 1, "<= 200 us",
                 atMost(firstWorstOfOurs, 200));
        printRow("  first chunk, cold round (us)", coldFirstChunk.medians(), 1, "",
                 Verdict::NoGoal);
    }

    if (wanted("status")) {
        // What serving the status costs the data path.
        RelaydTarget polled(TRESQUAL_RELAYD_PROGRAM, RelaydTarget::Extra::PolledMetrics);
        compareService("tresqual-relayd without a status page, and with /metrics asked for every "
                       "second:",
                       "polled", relayd, polled, checks, false, nullptr, 0);
    }

    if (wanted("recording")) {
        // What recording every run costs the data path.
        RelaydTarget recording(TRESQUAL_RELAYD_PROGRAM, RelaydTarget::Extra::Recording);
        compareService("tresqual-relayd without RecordTo, and recording every run:", "recording",
                       relayd, recording, checks, true, "<= 1.25x", 1.25);
        showReplayTiming(TRESQUAL_REPLAY_PROGRAM, kRounds);
    }

    if (wanted("latency")) {
        Runs p50;
        Runs p99;
        Runs max;
        eachRound(withoutFloor, [&](Column column, RelayTarget &target) {
            if (const auto figures = measureLatency(target, checks)) {
                p50.add(column, figures->p50Us);
                p99.add(column, figures->p99Us);
                max.add(column, figures->maxUs);
            }
        });
        const Row middle = p50.medians();
        printRow("latency p50, 64-byte messages at 200/s (us)", middle, 1, "<= 1.0x ncat",
                 atMost(ratio(middle[kTresqual], middle[kNcat]), 1.0));
        const Row tail = p99.medians();
        printRow("latency p99 (us)", tail, 1, "<= 1.0x ncat",
                 atMost(ratio(tail[kTresqual], tail[kNcat]), 1.0));
        printRow("latency max (us)", max.medians(), 1, "", Verdict::NoGoal);
    }

    if (wanted("bridge")) {
        BridgeTarget bridged(TRESQUAL_RELAYD_PROGRAM, false);
        BridgeTarget bridgedTls(TRESQUAL_RELAYD_PROGRAM, true);
        showBridgeFigures(relayd, bridged, bridgedTls, checks, kRounds);
    }

    if (wanted("sentinel")) {
        BridgeTarget single(TRESQUAL_RELAYD_PROGRAM, false);
        BridgeTarget replicated(TRESQUAL_RELAYD_PROGRAM, false, true);
        showReplicatedBridgeFigures(single, replicated, checks, kRounds);
    }

    if (wanted("serial")) {
        showSerialFigures(checks);
    }

    if (wanted("replay")) {
        // Neither ncat nor socat keeps a journal to replay.
        Runs replay;
        for (int round = 0; round < kRounds; ++round) {
            replay.add(kTresqual, measureReplay(tresqual, checks));
            if (reference) {
                replay.add(kEpollfan, measureReplay(epollfan, checks));
                replay.add(kEpollfanHuge, measureReplay(epollfanHuge, checks));
            }
        }
        const Row speed = replay.medians();
        printRow("replay of 256 MiB to a late scoreboard (MB/s)", speed, 1, ">= 1 GB/s",
                 atLeast(speed[kTresqual], 1000));
    }

    if (wanted("idle")) {
        Runs idle;
        eachRound(withoutFloor, [&](Column column, RelayTarget &target) {
            idle.add(column, measureIdleCpu(target, checks));
        });
        const Row used = idle.medians();
        printRow("idle CPU over 10 s, source silent (% of a core)", used, 3, "<= 0.5 %",
                 atMost(used[kTresqual], 0.5));
    }

    if (wanted("memory")) {
        // Each run in a window of its own: the journal keeps the memory of its ended runs for
        // the next, and a journal that filled pages left by earlier runs would seem to cost
        // less than it does.
        Runs memory4k;
        for (int round = 0; round < kRounds; ++round) {
            TresqualTarget fresh(checks);
            memory4k.add(kTresqual, measureMemoryPerByte(fresh, 4096,
                                                         JournalReaders::OneOfFiveStalled, checks));
        }
        const Row perByte = memory4k.medians();
        printRow("memory per journal byte, 4 KiB chunks, 1 stalled", perByte, 3, "<= 1.02",
                 atMost(perByte[kTresqual], 1.02));
        // The worst case of the journal's bookkeeping, for the record: one run, no scoreboard.
        TresqualTarget fresh(checks);
        printRow("memory per journal byte, 64-byte chunks",
                 tresqualOnly(measureMemoryPerByte(fresh, 64, JournalReaders::None, checks)), 3,
                 "(reported, one run)", Verdict::NoGoal);
    }

    if (wanted("throughput")) {
        printRow("longest tick gap, throughput runs (ms)", tresqualOnly(tickGapThroughput), 1,
                 "<= 50 ms", atMost(tickGapThroughput, 50));
    }
    if (wanted("stalled")) {
        const Figure tickGapStalled =
            longestOf([&] { return measureStalledTickGap(tresqual, checks); });
        printRow("longest tick gap, one scoreboard not reading (ms)", tresqualOnly(tickGapStalled),
                 1, "<= 50 ms", atMost(tickGapStalled, 50));
    }

    if (wanted("linkgap")) {
        const Figure gap = longestOf([&] { return measureLinkingGap(tresqual, checks); });
        printRow("live gap, linking one that does not answer (ms)", tresqualOnly(gap), 1,
                 "<= 50 ms", atMost(gap, 50));
    }
    if (wanted("replaygap")) {
        const Figure gap = longestOf([&] { return measureReplayingGap(tresqual, checks); });
        printRow("live gap, 256 MiB replayed to one at 1 MB/s (ms)", tresqualOnly(gap), 1,
                 "<= 50 ms", atMost(gap, 50));
    }

    if (wanted("flood")) {
        // Meant to run under prlimit --nofile=256:256 (the README says how).
        Row gaps;
        for (const Column column : {kTresqual, kRelayd}) {
            RelayTarget &target = *targets[std::size_t(column)];
            gaps.cells[column].median = longestOf([&] { return measureFloodGap(target, checks); });
        }
        // Judged by the worse of the two; unknown when either is missing.
        const Figure worst =
            gaps[kTresqual] && gaps[kRelayd] ? std::max(gaps[kTresqual], gaps[kRelayd]) : Figure();
        printRow("live gap, 5,000 connections flood the port (ms)", gaps, 1, "<= 50 ms",
                 atMost(worst, 50));
    }

    if (wanted("pull")) {
        showPullFigures(TRESQUAL_RELAYD_PROGRAM, checks, kPullRounds);
    }
    if (wanted("pullstall")) {
        showStalledPullFigures(TRESQUAL_RELAYD_PROGRAM, checks, kPullRounds);
    }

    if (wanted("fanout64")) {
        // The engine alone, each count of scoreboards in turn, kRounds times over. With 64
        // reader threads on two cores the readers bound what each scoreboard gets, so the
        // figures are what all of them got together, and what the relay spent on each byte
        // that it delivered.
        EngineTarget few(kFewScoreboards, checks);
        EngineTarget many(kManyScoreboards, checks);
        Runs fewTotal;
        Runs manyTotal;
        Runs fewCpuPerByte;
        Runs manyCpuPerByte;
        const auto measure = [&checks](EngineTarget &target, int scoreboards, Runs &total,
                                       Runs &cpuPerByte) {
            if (const auto figures = measureThroughput(target, checks)) {
                const auto delivered = static_cast<double>(kThroughputBytes) * scoreboards;
                total.add(kTresqual, figures->megabytesPerSecond * scoreboards);
                cpuPerByte.add(kTresqual, figures->relayCpuSeconds * 1e9 / delivered);
            }
        };
        for (int round = 0; round < kRounds; ++round) {
            measure(few, kFewScoreboards, fewTotal, fewCpuPerByte);
            measure(many, kManyScoreboards, manyTotal, manyCpuPerByte);
        }
        const Row fewCost = fewCpuPerByte.medians();
        const Row manyCost = manyCpuPerByte.medians();
        printRow("engine, 5 scoreboards, delivered (MB/s, all)", tresqualOnly(fewTotal), 1, "",
                 Verdict::NoGoal);
        printRow("  relay CPU per delivered byte (ns)", tresqualOnly(fewCpuPerByte), 3, "",
                 Verdict::NoGoal);
        printRow("engine, 64 scoreboards, delivered (MB/s, all)", tresqualOnly(manyTotal), 1, "",
                 Verdict::NoGoal);
        printRow("  relay CPU per delivered byte (ns)", tresqualOnly(manyCpuPerByte), 3, "",
                 Verdict::NoGoal);
        const Figure costRatio = ratio(manyCost[kTresqual], fewCost[kTresqual]);
        printRow("  64 over 5, CPU per delivered byte (x)", tresqualOnly(costRatio), 2, "<= 1.2x",
                 atMost(costRatio, 1.2));
        printRow("  64 over 5, delivered MB/s (x)",
                 tresqualOnly(ratio(manyTotal.medians()[kTresqual], fewTotal.medians()[kTresqual])),
                 2, "", Verdict::NoGoal);
    }

    if (checks.failures().empty()) {
        std::printf("Verified: every scoreboard of every run received exactly the bytes sent "
                    "(count and checksum).\n");
        return 0;
    }
    std::printf("%zu check(s) FAILED (listed on standard error).\n", checks.failures().size());
    return 1;
}
