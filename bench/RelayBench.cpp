// The relay measured side by side with the tools an operator would use instead: the real
// window on the offscreen platform, driven through Start and its Connect boxes, against
// ncat --broker and a socat + tee pipeline, each with five scoreboards on loopback.
//   build/bench/bench_relay [throughput] [latency] [replay] [idle] [memory] [stalled]
// (no names: every figure; the tick gap of the throughput run comes with throughput).
// Prints one line per figure; ends with status 1 when any scoreboard did not receive exactly
// the bytes sent, or any run failed.

#include "Checks.h"
#include "Figures.h"
#include "ReferenceTargets.h"
#include "TresqualTarget.h"

#include <QApplication>

#include <sys/prctl.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

using Figure = std::optional<double>;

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

void printHeader()
{
    std::printf("%-50s %10s %14s %10s %9s %9s  %s\n", "figure", "Tresqual", "ncat --broker",
                "socat+tee", "T/ncat", "T/socat", "goal");
}

// One line: the three targets' values, Tresqual's ratio to each, and the goal with whether
// it was met (met is empty when the figure has no goal).
void printRow(const char *figure, Figure tresqual, Figure ncat, Figure socat, int decimals,
              const char *goal, std::optional<bool> met)
{
    std::printf("%-50s %10s %14s %10s %9s %9s  %s%s\n", figure, shown(tresqual, decimals).c_str(),
                shown(ncat, decimals).c_str(), shown(socat, decimals).c_str(),
                shown(ratio(tresqual, ncat), 2).c_str(), shown(ratio(tresqual, socat), 2).c_str(),
                goal,
                !met   ? ""
                : *met ? ": met"
                       : ": MISSED");
    std::fflush(stdout);
}

std::optional<bool> goal(bool known, bool met)
{
    return known ? std::optional<bool>(met) : std::nullopt;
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
    QApplication application(argc, argv);
    const QStringList chosen = application.arguments().mid(1);
    const auto wanted = [&chosen](const char *figure) {
        return chosen.isEmpty() || chosen.contains(QLatin1String(figure));
    };

    Checks checks;
    TresqualTarget tresqual(checks);
    NcatBrokerTarget ncat;
    SocatTeeTarget socat;
    RelayTarget *const targets[] = {&tresqual, &ncat, &socat};

    std::printf(
        "Five scoreboards on loopback; MB = 10^6 bytes; T/x is Tresqual's value over x's.\n");
    printHeader();

    Figure throughput[3];
    Figure throughputCpu[3];
    for (int t = 0; t < 3 && wanted("throughput"); ++t) {
        if (const auto figures = measureThroughput(*targets[t], checks)) {
            throughput[t] = figures->megabytesPerSecond;
            throughputCpu[t] = figures->relayCpuSeconds;
        }
    }
    const Figure tickGapThroughput =
        throughput[0] ? Figure(static_cast<double>(tresqual.lastRunTickGapNs()) / 1e6)
                      : std::nullopt;
    const Figure vsNcat = ratio(throughput[0], throughput[1]);
    const Figure vsSocat = ratio(throughput[0], throughput[2]);
    if (wanted("throughput")) {
        printRow("throughput, 64 MiB (MB/s)", throughput[0], throughput[1], throughput[2], 1,
                 ">= 1.0x ncat, >= 1.5x socat",
                 goal(vsNcat && vsSocat, vsNcat && vsSocat && *vsNcat >= 1.0 && *vsSocat >= 1.5));
        printRow("  relay CPU during that run (s)", throughputCpu[0], throughputCpu[1],
                 throughputCpu[2], 3, "", std::nullopt);
    }

    std::optional<LatencyFigures> latency[3];
    for (int t = 0; t < 3 && wanted("latency"); ++t) {
        latency[t] = measureLatency(*targets[t], checks);
    }
    auto latencyRow = [&](const char *figure, double LatencyFigures::*field, bool hasGoal) {
        Figure values[3];
        for (int t = 0; t < 3; ++t) {
            if (latency[t]) {
                values[t] = (*latency[t]).*field;
            }
        }
        const Figure vs = ratio(values[0], values[1]);
        printRow(figure, values[0], values[1], values[2], 1, hasGoal ? "<= 1.2x ncat" : "",
                 hasGoal ? goal(vs.has_value(), vs && *vs <= 1.2) : std::nullopt);
    };
    if (wanted("latency")) {
        latencyRow("latency p50, 64-byte messages at 200/s (us)", &LatencyFigures::p50Us, true);
        latencyRow("latency p99 (us)", &LatencyFigures::p99Us, true);
        latencyRow("latency max (us)", &LatencyFigures::maxUs, false);
    }

    if (wanted("replay")) {
        const Figure replay = measureReplay(tresqual, checks);
        printRow("replay of 256 MiB to a late scoreboard (MB/s)", replay, std::nullopt,
                 std::nullopt, 1, ">= 500 MB/s",
                 goal(replay.has_value(), replay && *replay >= 500));
    }

    if (wanted("idle")) {
        Figure idle[3];
        for (int t = 0; t < 3; ++t) {
            idle[t] = measureIdleCpu(*targets[t], checks);
        }
        printRow("idle CPU over 10 s, source silent (% of a core)", idle[0], idle[1], idle[2], 3,
                 "<= 1 %", goal(idle[0].has_value(), idle[0] && *idle[0] <= 1.0));
    }

    if (wanted("memory")) {
        const Figure memory4k = measureMemoryPerByte(tresqual, 4096, checks);
        printRow("memory per journal byte, 4 KiB chunks", memory4k, std::nullopt, std::nullopt, 3,
                 "<= 1.05", goal(memory4k.has_value(), memory4k && *memory4k <= 1.05));
        const Figure memory64 = measureMemoryPerByte(tresqual, 64, checks);
        printRow("memory per journal byte, 64-byte chunks", memory64, std::nullopt, std::nullopt, 3,
                 "(reported)", std::nullopt);
    }

    if (wanted("throughput")) {
        printRow(
            "longest tick gap, throughput run (ms)", tickGapThroughput, std::nullopt, std::nullopt,
            1, "<= 50 ms",
            goal(tickGapThroughput.has_value(), tickGapThroughput && *tickGapThroughput <= 50));
    }
    if (wanted("stalled")) {
        const Figure tickGapStalled = measureStalledTickGap(tresqual, checks);
        printRow("longest tick gap, one scoreboard not reading (ms)", tickGapStalled, std::nullopt,
                 std::nullopt, 1, "<= 50 ms",
                 goal(tickGapStalled.has_value(), tickGapStalled && *tickGapStalled <= 50));
    }

    if (checks.failures().empty()) {
        std::printf("Verified: every scoreboard of every run received exactly the bytes sent "
                    "(count and checksum).\n");
        return 0;
    }
    std::printf("%zu check(s) FAILED (listed on standard error).\n", checks.failures().size());
    return 1;
}
