/*
 * Measures clients that connect to a relay and read from it, then prints a table with the goals
 * judged beneath. Both entry points collect the values of all rounds first, in one vector per
 * target or case, and summarise them only afterwards, so a run that gives no figures just leaves
 * its vector shorter. The goals are judged on medians, and a goal whose figure is missing goes to
 * verdict without a value and is reported as not judged.
 */
#include "PullFigure.h"

#include "FigureCells.h"
#include "Figures.h"
#include "ReferenceTargets.h"
#include "RelaydTarget.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// A run's bytes: each of 1,000 clients gets all of them, so fewer than the other figures send.
constexpr std::uint64_t kPullBytes = 16 * kMiB;
constexpr int kPullLatencyMessages = 1000; // 5 s at 200 per second
constexpr int kFewClients = 64;
constexpr int kManyClients = 1000;
// The stamped stream beside a stalled client: long enough that its cut, 10 s after it stopped
// taking bytes, comes while the stream flows.
constexpr int kStalledRunMessages = 3000; // 15 s at 200 per second

// The targets, in the order that each round measures them.
enum Column { kOutgoing64, kPull64, kNcat64, kPull1000, kNcat1000, kColumns };

// What each target's runs of one figure gave.
using Runs = std::array<std::vector<double>, kColumns>;

// The figure's name, five targets and two ratios. The header and the rows share this format to
// stay aligned, so a new Column needs another field here and another argument in both places that
// print with it.
constexpr const char *kRowFormat = "%-44s %26s %26s %26s %26s %26s %8s %8s\n";

// Prints one line: a summary of each target's own runs, then the service's pull median over ncat's
// at the same number of clients. The column of outgoing boards gets no ratio.
void printRow(const char *figure, const Runs &runs, int decimals)
{
    std::array<Cell, kColumns> cells;
    for (int column = 0; column < kColumns; ++column) {
        cells[std::size_t(column)] = summary(runs[std::size_t(column)]);
    }
    std::printf(kRowFormat, figure, shown(cells[kOutgoing64], decimals).c_str(),
                shown(cells[kPull64], decimals).c_str(), shown(cells[kNcat64], decimals).c_str(),
                shown(cells[kPull1000], decimals).c_str(),
                shown(cells[kNcat1000], decimals).c_str(),
                shown(ratio(cells[kPull64].median, cells[kNcat64].median), 2).c_str(),
                shown(ratio(cells[kPull1000].median, cells[kNcat1000].median), 2).c_str());
    // Output to a file or pipe is block-buffered; the flush makes each row show there at once.
    std::fflush(stdout);
}

Figure medianOf(const Runs &runs, Column column)
{
    return summary(runs[std::size_t(column)]).median;
}

// value only decides whether there is anything to judge. The caller works out met, and has to test
// value before reading it, as in "speedup && *speedup >= 3.0".
const char *verdict(Figure value, bool met)
{
    return !value ? "not judged, a figure is missing" : met ? "met" : "MISSED";
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return "unknown";
    }
    // The line goes on after the three averages: "0.10 0.20 0.30 1/200 1234" is split at the
    // spaces, cut to its first three fields and joined again as "0.10 0.20 0.30".
    return file.readLine().split(' ').mid(0, 3).join(' ').toStdString();
}

} // namespace

// Takes the targets in turn within each round, so that a change in the machine's load falls on all
// of them rather than on one. The same five target objects serve all the rounds.
void showPullFigures(const char *program, Checks &checks, int rounds)
{
    RelaydTarget outgoing64(program, RelaydTarget::Boards::Outgoing, kFewClients);
    RelaydTarget pull64(program, RelaydTarget::Boards::Pull, kFewClients);
    NcatBrokerTarget ncat64(kFewClients);
    RelaydTarget pull1000(program, RelaydTarget::Boards::Pull, kManyClients);
    NcatBrokerTarget ncat1000(kManyClients);
    // Indexed by Column, as is clients below: both lists have to keep the enum's order, or a
    // target's bytes would be counted with another's number of clients.
    const std::array<RelayTarget *, kColumns> targets{&outgoing64, &pull64, &ncat64, &pull1000,
                                                      &ncat1000};
    const int clients[kColumns] = {kFewClients, kFewClients, kFewClients, kManyClients,
                                   kManyClients};

    std::printf("Pull clients: %llu MiB a run to each client, %d 64-byte messages at 200/s for the "
                "latency; load average before: %s. Each figure is the median of %d rounds with "
                "[min-max].\n",
                static_cast<unsigned long long>(kPullBytes / kMiB), kPullLatencyMessages,
                loadAverage().c_str(), rounds);
    Runs perClient;
    Runs delivered;
    Runs cpuPerByte;
    Runs relayCpu;
    Runs machineCpu;
    Runs p50;
    Runs p99;
    for (int round = 0; round < rounds; ++round) {
        for (int column = 0; column < kColumns; ++column) {
            RelayTarget &target = *targets[std::size_t(column)];
            const auto k = std::size_t(column);
            if (const auto figures = measureThroughput(target, checks, nullptr, kPullBytes)) {
                // Each client receives the whole run, so 16 MiB to 1,000 clients is 16,777,216,000
                // bytes delivered. If the relay spent 2 s of CPU on them, that is 2e9 ns over
                // those bytes, or 0.1192 ns a byte, which is why that row is printed with four
                // decimals.
                const double bytes = static_cast<double>(kPullBytes) * clients[column];
                perClient[k].push_back(figures->megabytesPerSecond);
                delivered[k].push_back(figures->megabytesPerSecond * clients[column]);
                relayCpu[k].push_back(figures->relayCpuSeconds);
                cpuPerByte[k].push_back(figures->relayCpuSeconds * 1e9 / bytes);
                machineCpu[k].push_back(figures->machineCpuSeconds);
            }
            // A run of its own, made even when the throughput run gave nothing, so a column may
            // end with more latency values than throughput values.
            if (const auto figures = measureLatency(target, checks, kPullLatencyMessages)) {
                p50[k].push_back(figures->p50Us);
                p99[k].push_back(figures->p99Us);
            }
        }
    }
    std::printf(kRowFormat, "figure", "relayd, 64 TCP boards", "relayd, 64 pull", "ncat, 64",
                "relayd, 1,000 pull", "ncat, 1,000", "T/ncat64", "T/ncat1k");
    printRow("throughput, each client (MB/s)", perClient, 1);
    printRow("  delivered, all clients (MB/s)", delivered, 1);
    printRow("  relay CPU during that run (s)", relayCpu, 3);
    printRow("  relay CPU per delivered byte (ns)", cpuPerByte, 4);
    printRow("  whole machine's CPU, every core (s)", machineCpu, 3);
    printRow("latency p50, 64-byte messages at 200/s (us)", p50, 1);
    printRow("latency p99 (us)", p99, 1);

    // The ratio of two medians, not the median of each round's ratio: 300 MB/s against 90 MB/s
    // gives 3.33x, which meets the goal.
    const Figure speedup = ratio(medianOf(perClient, kPull64), medianOf(perClient, kNcat64));
    std::printf("goal: throughput at 64 pull clients >= 3x ncat --broker's: %sx, %s\n",
                shown(speedup, 2).c_str(), verdict(speedup, speedup && *speedup >= 3.0));
    // Here the service is held against itself. 0.12 ns a byte at 1,000 clients over 0.20 ns at 64
    // gives 0.60x, which is met; exactly 1.0x would miss, as the bound is strict.
    const Figure costRatio = ratio(medianOf(cpuPerByte, kPull1000), medianOf(cpuPerByte, kPull64));
    std::printf("goal: relay CPU per delivered byte, 1,000 pull clients over 64, < 1x: %sx, %s\n",
                shown(costRatio, 2).c_str(), verdict(costRatio, costRatio && *costRatio < 1.0));
    std::printf("load average after: %s\n", loadAverage().c_str());
    std::fflush(stdout);
}

// Runs both cases back to back in each round on one target, first with every client reading, then
// with one stalled, so that the shift in p99 can also be taken within a round, where the machine's
// load has had little time to change.
void showStalledPullFigures(const char *program, Checks &checks, int rounds)
{
    RelaydTarget pull1000(program, RelaydTarget::Boards::Pull, kManyClients);
    std::printf("Pull clients, one stalled: %d clients, %llu MiB then %d 64-byte messages at "
                "200/s a run; load average before: %s. Each figure is the median of %d rounds "
                "with [min-max], of the %d clients that read.\n",
                kManyClients, static_cast<unsigned long long>(kPullBytes / kMiB),
                kStalledRunMessages, loadAverage().c_str(), rounds, kManyClients - 1);
    // The first two serve both as the loop's values and as indices; kRuns is their count and sizes
    // the arrays.
    enum { kNoneStalled, kOneStalled, kRuns };
    std::array<std::vector<double>, kRuns> p50;
    std::array<std::vector<double>, kRuns> p99;
    std::array<std::vector<double>, kRuns> worst;
    std::array<std::vector<double>, kRuns> gap;
    std::vector<double> cutAfter;
    std::vector<double> p99Moved; // one stalled minus none stalled, within each round
    std::string cutWhy;
    for (int round = 0; round < rounds; ++round) {
        for (const int stalled : {kNoneStalled, kOneStalled}) {
            const auto k = std::size_t(stalled);
            if (const auto figures = measureBesideStalled(pull1000, checks, stalled == kOneStalled,
                                                          kPullBytes, kStalledRunMessages)) {
                p50[k].push_back(figures->latency.p50Us);
                p99[k].push_back(figures->latency.p99Us);
                worst[k].push_back(figures->latency.maxUs);
                gap[k].push_back(figures->longestGapMs);
                // A run without a cut time adds nothing, so cutAfter may hold fewer values than
                // there were rounds. Only the latest cut's reason is kept for printing.
                if (figures->cutAfterS) {
                    cutAfter.push_back(*figures->cutAfterS);
                    cutWhy = figures->cutWhy;
                }
            }
        }
        // A size of round + 1 shows that back() is this round's value in both vectors. Without the
        // test, a failed run could make the difference pair values of two different rounds.
        if (p99[kNoneStalled].size() == std::size_t(round + 1) &&
            p99[kOneStalled].size() == std::size_t(round + 1)) {
            p99Moved.push_back(p99[kOneStalled].back() - p99[kNoneStalled].back());
        }
    }
    constexpr const char *kFormat = "%-48s %26s %26s\n";
    const auto row = [&](const char *figure, const std::array<std::vector<double>, kRuns> &runs,
                         int decimals) {
        std::printf(kFormat, figure, shown(summary(runs[kNoneStalled]), decimals).c_str(),
                    shown(summary(runs[kOneStalled]), decimals).c_str());
    };
    // The 999 is kManyClients - 1 written out, and has to be changed together with that constant.
    std::printf(kFormat, "figure, the 999 that read", "none stalled", "one stalled");
    row("latency p50 (us)", p50, 1);
    row("latency p99 (us)", p99, 1);
    row("latency max (us)", worst, 1);
    row("longest gap between two messages (ms)", gap, 1);
    std::printf(kFormat, "p99, one stalled minus none, in each round (us)", "",
                shown(summary(p99Moved), 1).c_str());
    std::printf(kFormat, "stalled client cut, s into the stamped stream", "",
                shown(summary(cutAfter), 1).c_str());
    std::printf("the log's reason for the cut: %s\n", cutWhy.empty() ? "none" : cutWhy.c_str());

    const Figure stalledGap = summary(gap[kOneStalled]).median;
    std::printf("goal: the others' longest gap beside the stalled client <= 50 ms: %s ms, %s\n",
                shown(stalledGap, 1).c_str(),
                verdict(stalledGap, stalledGap && *stalledGap <= 50.0));
    // The goal compares the medians of the two cases, while the row above gives the median of the
    // differences within rounds, so the two can disagree. With p99 of 100, 110 and 300 us without
    // a stalled client and 120, 400 and 310 us with one, the medians 110 and 310 differ by 200 us,
    // but the rounds' differences 20, 290 and 10 have the median 20 us.
    const Figure without = summary(p99[kNoneStalled]).median;
    const Figure with = summary(p99[kOneStalled]).median;
    const Figure moved = with && without ? Figure(*with - *without) : Figure();
    // The figures are in microseconds, so 1000 is the goal's 1 ms. A move in either direction
    // counts: -1200 us misses as 1200 us does.
    std::printf("goal: the others' p99 moves by at most 1 ms with one stalled: %s us, %s\n",
                shown(moved, 1).c_str(), verdict(moved, moved && std::abs(*moved) <= 1000.0));
    std::printf("load average after: %s\n", loadAverage().c_str());
    std::fflush(stdout);
}
