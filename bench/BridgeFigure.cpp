/*
 * Measures relay targets in turn over several rounds and prints the median of each figure in a
 * table, with ratios between columns. Both public functions collect one list of results per
 * target, reduce each list with median() and format it with shown(). A measurement that gives
 * nothing adds nothing to its list, so lists may differ in length, and an empty one ends up as
 * "n/a".
 */
#include "BridgeFigure.h"

#include "Figures.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The median of the runs that gave a figure; nothing when none did.
std::optional<double> median(std::vector<double> values)
{
    // Also keeps the index below within the list.
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: 10, 20, 30, 40 gives 30, a
    // figure that was really measured rather than an average.
    return values[values.size() / 2];
}

std::string shown(std::optional<double> value)
{
    char text[32] = "n/a";
    if (value) {
        std::snprintf(text, sizeof text, "%.1f", *value);
    }
    return text;
}

// Each ratio sets a column against the one to its left: 120, 300 and 360 print 2.50x and 1.20x. A
// missing value, or a divisor of zero, prints "n/a" at the same width, so that the columns stay
// aligned.
void printLine(const char *figure, const std::optional<double> (&values)[3])
{
    std::printf("%-46s %13s %13s %13s", figure, shown(values[0]).c_str(), shown(values[1]).c_str(),
                shown(values[2]).c_str());
    for (const auto &[over, under] :
         {std::pair{values[1], values[0]}, std::pair{values[2], values[1]}}) {
        if (over && under && *under > 0) {
            std::printf(" %7.2fx", *over / *under);
        } else {
            std::printf(" %8s", "n/a");
        }
    }
    std::printf("\n");
}

} // namespace

void showBridgeFigures(RelayTarget &direct, RelayTarget &bridged, RelayTarget &bridgedTls,
                       Checks &checks, int rounds)
{
    constexpr int kTargets = 3;
    std::vector<double> p50[kTargets];
    std::vector<double> p99[kTargets];
    std::vector<double> megabytes[kTargets];
    // The order here is the order of the columns: it must match the heading printed below and the
    // neighbours that printLine() divides.
    RelayTarget *targets[kTargets] = {&direct, &bridged, &bridgedTls};
    for (int round = 0; round < rounds; ++round) {
        // Every target is measured once in each round, so that a slow drift of the machine's speed
        // falls on all of them rather than on the one measured last.
        for (int k = 0; k < kTargets; ++k) {
            if (const auto latency = measureLatency(*targets[k], checks)) {
                p50[k].push_back(latency->p50Us);
                p99[k].push_back(latency->p99Us);
            }
            if (const auto throughput = measureThroughput(*targets[k], checks)) {
                megabytes[k].push_back(throughput->megabytesPerSecond);
            }
        }
    }
    const auto medians = [](const std::vector<double>(&runs)[kTargets]) {
        return std::array<std::optional<double>, kTargets>{median(runs[0]), median(runs[1]),
                                                           median(runs[2])};
    };
    std::printf("%-46s %13s %13s %13s %8s %8s\n", "bridge: source to a remote scoreboard",
                "direct relayd", "through Redis", "over TLS", "Redis", "TLS");
    const auto line = [&](const char *figure, const std::vector<double>(&runs)[kTargets]) {
        const auto values = medians(runs);
        // printLine() takes a reference to a plain array of three, which a std::array does not
        // convert to.
        const std::optional<double> row[kTargets] = {values[0], values[1], values[2]};
        printLine(figure, row);
    };
    line("  latency p50, 64-byte messages at 200/s (us)", p50);
    line("  latency p99 (us)", p99);
    line("  throughput, 64 MiB (MB/s)", megabytes);
    std::printf("%-46s (ratios: through Redis / direct, TLS / clear)\n", "");
}

// The same rounds and medians for two targets. There is a single ratio, replicated over single, so
// a latency above 1.00x means slower but a throughput above 1.00x means faster.
void showReplicatedBridgeFigures(RelayTarget &single, RelayTarget &replicated, Checks &checks,
                                 int rounds)
{
    std::vector<double> p50[2];
    std::vector<double> p99[2];
    std::vector<double> megabytes[2];
    RelayTarget *targets[2] = {&single, &replicated};
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            if (const auto latency = measureLatency(*targets[k], checks)) {
                p50[k].push_back(latency->p50Us);
                p99[k].push_back(latency->p99Us);
            }
            if (const auto throughput = measureThroughput(*targets[k], checks)) {
                megabytes[k].push_back(throughput->megabytesPerSecond);
            }
        }
    }
    std::printf("%-46s %13s %13s %8s\n", "bridge: source to a remote scoreboard", "one Redis",
                "replicated", "ratio");
    const auto line = [](const char *figure, const std::vector<double>(&runs)[2]) {
        const std::optional<double> one = median(runs[0]);
        const std::optional<double> two = median(runs[1]);
        std::printf("%-46s %13s %13s", figure, shown(one).c_str(), shown(two).c_str());
        // Needs both medians and a divisor above zero: 200 against 250 prints 1.25x.
        if (one && two && *one > 0) {
            std::printf(" %7.2fx\n", *two / *one);
        } else {
            std::printf(" %8s\n", "n/a");
        }
    };
    line("  latency p50, 64-byte messages at 200/s (us)", p50);
    line("  latency p99 (us)", p99);
    line("  throughput, 64 MiB (MB/s)", megabytes);
    std::printf("%-46s (replicated: a master, two replicas, three sentinels)\n", "");
}
