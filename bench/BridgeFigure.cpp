#include "BridgeFigure.h"

#include "Figures.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// The median of the runs that gave a figure; nothing when none did.
std::optional<double> median(std::vector<double> values)
{
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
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

void printLine(const char *figure, std::optional<double> direct, std::optional<double> bridged)
{
    std::printf("%-50s %16s %16s", figure, shown(direct).c_str(), shown(bridged).c_str());
    if (direct && bridged && *direct > 0) {
        std::printf(" %7.2fx", *bridged / *direct);
    }
    std::printf("\n");
}

} // namespace

void showBridgeFigures(RelayTarget &direct, RelayTarget &bridged, Checks &checks, int rounds)
{
    std::vector<double> p50[2];
    std::vector<double> p99[2];
    std::vector<double> megabytes[2];
    RelayTarget *targets[2] = {&direct, &bridged};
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
    std::printf("%-50s %16s %16s %8s\n", "bridge: source to a remote scoreboard", "direct relayd",
                "through Redis", "ratio");
    printLine("  latency p50, 64-byte messages at 200/s (us)", median(p50[0]), median(p50[1]));
    printLine("  latency p99 (us)", median(p99[0]), median(p99[1]));
    printLine("  throughput, 64 MiB (MB/s)", median(megabytes[0]), median(megabytes[1]));
}
