// The relay measured side by side with the tools an operator would use instead and with the
// machine's limit: the real window on the offscreen platform, driven through Start and its
// Connect boxes, against ncat --broker, a socat + tee pipeline and the C reference epollfan
// (compiled at start; see EpollfanBuild), each with five scoreboards on loopback, with
// Tresqual's service beside them as a process of its own (it has no goal); then, for
// Tresqual alone, the gaps that live scoreboards see while a third is being linked, and the
// engine without the window fanning out to 64 scoreboards; and the service with and without a
// monitoring system asking its status page for the metrics every second.
//   build/bench/bench_relay [throughput] [status] [latency] [replay] [idle] [memory] [stalled]
//                           [linkgap] [replaygap] [fanout64] [bridge]
// (no names: every figure; the tick gap of the throughput runs comes with throughput).
// A figure is the median of kRounds runs, each round measuring every relay one after another.
// Prints one line per figure; ends with status 1 when any scoreboard did not receive exactly
// the bytes sent, or any run failed.

#include "BridgeFigure.h"
#include "BridgeTarget.h"
#include "Checks.h"
#include "EngineTarget.h"
#include "EpollfanBuild.h"
#include "Figures.h"
#include "ReferenceTargets.h"
#include "RelaydTarget.h"
#include "TresqualTarget.h"

#include <QApplication>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace {

using Figure = std::optional<double>;

constexpr int kRounds = 3;
// The scoreboards of the fan-out figure, and those that it is compared with.
constexpr int kManyScoreboards = 64;
constexpr int kFewScoreboards = 5;

// The columns: Tresqual (the window), its service as a process of its own, then the relays
// that Tresqual is compared with.
enum Column { kTresqual, kRelayd, kNcat, kSocat, kEpollfan, kColumns };
using Row = std::array<Figure, kColumns>;

// A figure, or "n/a" for one that a target does not have or a run that failed.
std::string shown(Figure value, int decimals)
{
    if (!value) {
        return "n/a";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

Figure ratio(Figure ours, Figure theirs)
{
    if (!ours || !theirs || *theirs <= 0) {
        return std::nullopt;
    }
    return *ours / *theirs;
}

// The median of the runs that gave a figure; nothing when none did.
Figure median(std::vector<double> values)
{
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What each column's runs of one figure gave.
struct Runs
{
    void add(Column column, Figure value)
    {
        if (value) {
            values[column].push_back(*value);
        }
    }
    Row medians() const
    {
        Row row;
        for (int column = 0; column < kColumns; ++column) {
            row[std::size_t(column)] = median(values[std::size_t(column)]);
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

// A goal of two parts: missed when either is missed, met when both are met.
Verdict both(Verdict first, Verdict second)
{
    if (first == Verdict::Missed || second == Verdict::Missed) {
        return Verdict::Missed;
    }
    return first == Verdict::Met && second == Verdict::Met ? Verdict::Met : Verdict::Unknown;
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

void printHeader()
{
    std::printf("%-50s %10s %16s %14s %10s %10s %7s %8s %11s  %s\n", "figure", "Tresqual",
                "tresqual-relayd", "ncat --broker", "socat+tee", "epollfan", "T/ncat", "T/socat",
                "T/epollfan", "goal");
}

// One line: the targets' values, Tresqual's ratio to each reference, and the goal with
// whether it was met.
void printRow(const char *figure, const Row &row, int decimals, const char *goal, Verdict verdict)
{
    std::printf("%-50s %10s %16s %14s %10s %10s %7s %8s %11s  %s%s\n", figure,
                shown(row[kTresqual], decimals).c_str(), shown(row[kRelayd], decimals).c_str(),
                shown(row[kNcat], decimals).c_str(), shown(row[kSocat], decimals).c_str(),
                shown(row[kEpollfan], decimals).c_str(),
                shown(ratio(row[kTresqual], row[kNcat]), 2).c_str(),
                shown(ratio(row[kTresqual], row[kSocat]), 2).c_str(),
                shown(ratio(row[kTresqual], row[kEpollfan]), 2).c_str(), goal,
                verdictText(verdict));
    std::fflush(stdout);
}

// Lets this process open as many descriptors as the system allows it: the fan-out runs hold
// several for each of their scoreboards. Left as it is when it cannot be raised.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // A failure leaves the limit that was; a run that then runs short fails its checks.
        [[maybe_unused]] const int raised = ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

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

// A figure that only Tresqual has.
Row tresqualOnly(Figure value)
{
    Row row;
    row[kTresqual] = value;
    return row;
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
    raiseDescriptorLimit();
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
    // A column without a target (the C reference that could not be built) shows n/a.
    const std::array<RelayTarget *, kColumns> targets{&tresqual, &relayd, &ncat, &socat,
                                                      epollfanBuild.ready() ? &epollfan : nullptr};
    // Measures every target in turn, kRounds times over, so that a change in the machine's
    // load falls on all of them alike.
    const auto eachRound = [&targets](const std::function<void(Column, RelayTarget &)> &measure) {
        for (int round = 0; round < kRounds; ++round) {
            for (int column = 0; column < kColumns; ++column) {
                if (RelayTarget *target = targets[std::size_t(column)]) {
                    measure(Column(column), *target);
                }
            }
        }
    };

    std::printf("Five scoreboards on loopback; MB = 10^6 bytes; T/x is Tresqual's value over x's. "
                "Each figure is the median of %d runs (a gap: the longest of them).\n",
                kRounds);
    if (!epollfanBuild.ready()) {
        std::printf("Note: %s.\n", epollfanBuild.note().c_str());
    }
    printHeader();

    Figure tickGapThroughput;
    if (wanted("throughput")) {
        Runs megabytes;
        Runs cpu;
        eachRound([&](Column column, RelayTarget &target) {
            const auto figures = measureThroughput(target, checks);
            if (!figures) {
                return;
            }
            megabytes.add(column, figures->megabytesPerSecond);
            cpu.add(column, figures->relayCpuSeconds);
            if (column == kTresqual) {
                tickGapThroughput =
                    std::max(tickGapThroughput.value_or(0),
                             static_cast<double>(tresqual.lastRunTickGapNs()) / 1e6);
            }
        });
        const Row speed = megabytes.medians();
        printRow("throughput, 64 MiB (MB/s)", speed, 1, ">= 2.0x ncat, >= 0.7x epollfan",
                 both(atLeast(ratio(speed[kTresqual], speed[kNcat]), 2.0),
                      atLeast(ratio(speed[kTresqual], speed[kEpollfan]), 0.7)));
        const Row used = cpu.medians();
        printRow("  relay CPU during that run (s)", used, 3, "<= 0.5x ncat",
                 atMost(ratio(used[kTresqual], used[kNcat]), 0.5));
    }

    if (wanted("status")) {
        // What serving the status costs the data path: the service with its status page asked
        // for /metrics every second, against the service without one, run after run.
        RelaydTarget polled(TRESQUAL_RELAYD_PROGRAM, true);
        std::array<std::vector<double>, 2> megabytes;
        std::array<std::vector<double>, 2> cpu;
        for (int round = 0; round < kRounds; ++round) {
            RelayTarget *const pair[] = {&relayd, &polled};
            for (std::size_t k = 0; k < 2; ++k) {
                if (const auto figures = measureThroughput(*pair[k], checks)) {
                    megabytes[k].push_back(figures->megabytesPerSecond);
                    cpu[k].push_back(figures->relayCpuSeconds);
                }
            }
        }
        const auto show = [](const char *what, const std::array<std::vector<double>, 2> &runs,
                             int decimals) {
            const Figure plain = median(runs[0]);
            const Figure polledFigure = median(runs[1]);
            const Figure change = ratio(polledFigure, plain);
            std::printf("%-48s %10.*f %10.*f   polled/not %5.2fx\n", what, decimals,
                        plain.value_or(0), decimals, polledFigure.value_or(0), change.value_or(0));
        };
        std::printf("tresqual-relayd without a status page, and with /metrics asked for every "
                    "second:\n");
        show("  throughput, 64 MiB (MB/s)", megabytes, 1);
        show("  relay CPU during that run (s)", cpu, 3);
    }

    if (wanted("latency")) {
        Runs p50;
        Runs p99;
        Runs max;
        eachRound([&](Column column, RelayTarget &target) {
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
        BridgeTarget bridged(TRESQUAL_RELAYD_PROGRAM);
        showBridgeFigures(relayd, bridged, checks, kRounds);
    }

    if (wanted("replay")) {
        // Neither ncat nor socat keeps a journal to replay.
        Runs replay;
        for (int round = 0; round < kRounds; ++round) {
            replay.add(kTresqual, measureReplay(tresqual, checks));
            if (epollfanBuild.ready()) {
                replay.add(kEpollfan, measureReplay(epollfan, checks));
            }
        }
        const Row speed = replay.medians();
        printRow("replay of 256 MiB to a late scoreboard (MB/s)", speed, 1, ">= 1 GB/s",
                 atLeast(speed[kTresqual], 1000));
    }

    if (wanted("idle")) {
        Runs idle;
        eachRound([&](Column column, RelayTarget &target) {
            idle.add(column, measureIdleCpu(target, checks));
        });
        const Row used = idle.medians();
        printRow("idle CPU over 10 s, source silent (% of a core)", used, 3, "<= 0.5 %",
                 atMost(used[kTresqual], 0.5));
    }

    if (wanted("memory")) {
        Runs memory4k;
        for (int round = 0; round < kRounds; ++round) {
            memory4k.add(kTresqual, measureMemoryPerByte(tresqual, 4096,
                                                         JournalReaders::OneOfFiveStalled, checks));
        }
        const Row perByte = memory4k.medians();
        printRow("memory per journal byte, 4 KiB chunks, 1 stalled", perByte, 3, "<= 1.02",
                 atMost(perByte[kTresqual], 1.02));
        // The worst case of the journal's bookkeeping, for the record: one run, no scoreboard.
        printRow("memory per journal byte, 64-byte chunks",
                 tresqualOnly(measureMemoryPerByte(tresqual, 64, JournalReaders::None, checks)), 3,
                 "(reported, one run)", Verdict::NoGoal);
    }

    if (wanted("throughput")) {
        printRow("longest tick gap, throughput runs (ms)", tresqualOnly(tickGapThroughput), 1,
                 "<= 50 ms", atMost(tickGapThroughput, 50));
    }
    if (wanted("stalled")) {
        Figure tickGapStalled;
        for (int round = 0; round < kRounds; ++round) {
            if (const Figure gap = measureStalledTickGap(tresqual, checks)) {
                tickGapStalled = std::max(tickGapStalled.value_or(0), *gap);
            }
        }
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

    if (wanted("fanout64")) {
        // The engine alone, each count of scoreboards in turn, kRounds times over.
        EngineTarget few(kFewScoreboards, checks);
        EngineTarget many(kManyScoreboards, checks);
        Runs fewEach;
        Runs manyEach;
        Runs fewCpu;
        Runs manyCpu;
        for (int round = 0; round < kRounds; ++round) {
            if (const auto figures = measureThroughput(few, checks)) {
                fewEach.add(kTresqual, figures->megabytesPerSecond);
                fewCpu.add(kTresqual, figures->relayCpuSeconds);
            }
            if (const auto figures = measureThroughput(many, checks)) {
                manyEach.add(kTresqual, figures->megabytesPerSecond);
                manyCpu.add(kTresqual, figures->relayCpuSeconds);
            }
        }
        const Row fewRow = fewEach.medians();
        const Row manyRow = manyEach.medians();
        printRow("engine, 5 scoreboards, 64 MiB (MB/s each)", fewRow, 1, "", Verdict::NoGoal);
        printRow("  relay CPU during that run (s)", fewCpu.medians(), 3, "", Verdict::NoGoal);
        printRow("engine, 64 scoreboards, 64 MiB (MB/s each)", manyRow, 1, ">= 0.5x with 5",
                 atLeast(ratio(manyRow[kTresqual], fewRow[kTresqual]), 0.5));
        // The scoreboards' own receiving shares the machine with the relay: this tells how much
        // of the run was the relay's.
        printRow("  relay CPU during that run (s)", manyCpu.medians(), 3, "", Verdict::NoGoal);
        printRow("  64 over 5, MB/s each (x)",
                 tresqualOnly(ratio(manyRow[kTresqual], fewRow[kTresqual])), 2, "",
                 Verdict::NoGoal);
    }

    if (checks.failures().empty()) {
        std::printf("Verified: every scoreboard of every run received exactly the bytes sent "
                    "(count and checksum).\n");
        return 0;
    }
    std::printf("%zu check(s) FAILED (listed on standard error).\n", checks.failures().size());
    return 1;
}
