/*
 * Measures a relay one figure at a time: each run opens a session of scoreboards, connects a
 * source, waits for an end condition and turns clock or counter differences into a figure. Runs
 * that carry data first compare what arrived, at the scoreboards or in the journal, with what the
 * source sent. A failed step is recorded in Checks and the run returns nothing. The session and
 * the source are declared before CloseOnExit, because locals are destroyed in reverse order and
 * the relay has to stop first.
 */
#include "Figures.h"

#include "BenchClock.h"
#include "BenchSource.h"
#include "CpuAndMemory.h"
#include "Payload.h"
#include "StreamChecksum.h"
#include "SyscallCounter.h"
#include "support/ConnectionFlood.h"
#include "support/Peers.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Bounds each wait, not the whole run: a run that waits twice may take twice as long.
constexpr auto kRunDeadline = std::chrono::seconds(120);
// A scoreboard that stops reading on purpose is given this long before the relay gives its link
// up: the figures measure what keeping its bytes costs, not how soon a stall is cut.
constexpr auto kStalledReaderPatience = std::chrono::minutes(10);
// Lets the work of linking and connecting die down before the idle window, so that it is not
// counted as idle CPU time.
constexpr auto kIdleSettling = std::chrono::seconds(1);
// How long the steady stream of a gap run flows before the third scoreboard is ticked.
constexpr auto kBeforeLinking = std::chrono::milliseconds(500);

// Stops the relay when a run ends, however it ends, and before its source goes: a source that
// closed first would be the end of the stream to Tresqual.
class CloseOnExit
{
public:
    explicit CloseOnExit(RelayTarget &target)
        : m_target(target)
    {}
    // Runs on the early returns of failed checks too, so no run leaves its relay open for the next
    // one.
    ~CloseOnExit() { m_target.close(); }
    // A copy would close the same target a second time.
    CloseOnExit(const CloseOnExit &) = delete;
    CloseOnExit &operator=(const CloseOnExit &) = delete;

private:
    RelayTarget &m_target;
};

// The bytes of a bulk run and their checksum, made before anything is timed.
struct BulkPayload
{
    explicit BulkPayload(std::uint64_t size)
        : bytes(static_cast<std::size_t>(size))
    {
        // The 0 is the position in the stream: payloadChecksum builds the same bytes again, piece
        // by piece, from their positions.
        fillPayload(bytes.data(), bytes.size(), 0);
        checksum.add(bytes.data(), bytes.size());
    }

    // Handed to the source with std::move, so a run must not read it after sendBulk.
    std::vector<char> bytes;
    StreamChecksum checksum;
};

// Whether the scoreboards of [first, first + count) have all they expect. The default count
// reaches to the last scoreboard from 0; callers that start later pass a count of their own. An
// empty range counts as complete.
bool allComplete(const Session &session, std::size_t first = 0,
                 std::size_t count = static_cast<std::size_t>(-1))
{
    // A range that reaches past the last scoreboard is cut there.
    const std::size_t end = std::min(session.boards.size(), first + count);
    for (std::size_t i = first; i < end; ++i) {
        if (!session.boards[i]->complete()) {
            return false;
        }
    }
    return true;
}

// Each scoreboard of [first, first + count) has exactly the bytes that the source sent.
bool verifyBoards(const Session &session, const BenchSource &source, const std::string &run,
                  Checks &checks, std::size_t first = 0,
                  std::size_t count = static_cast<std::size_t>(-1))
{
    // The results are joined with &=, which does not stop at the first false: each scoreboard is
    // looked at and each mismatch gets its own failure line.
    bool intact = checks.expect(!source.failed(), run + ": the source could not send everything");
    const std::size_t end = std::min(session.boards.size(), first + count);
    for (std::size_t i = first; i < end; ++i) {
        const BenchScoreboard &board = *session.boards[i];
        const std::string who = run + ", scoreboard #" + std::to_string(i + 1);
        intact &= checks.expect(board.receivedBytes() == source.sentBytes(),
                                who + " received " + std::to_string(board.receivedBytes()) +
                                    " bytes of " + std::to_string(source.sentBytes()));
        // The length is compared above and the content here, so a failure tells lost bytes from
        // altered ones.
        intact &= checks.expect(board.complete() && board.checksum() == source.checksum(),
                                who + ": the checksum differs");
    }
    return intact;
}

// Connects a source to an open session and waits until the relay has it.
bool connectSource(RelayTarget &target, const Session &session,
                   std::unique_ptr<BenchSource> &source, const std::string &run, Checks &checks)
{
    // The session has to be open by now, since sourcePort is where this source connects.
    source = std::make_unique<BenchSource>(session.sourcePort);
    std::string failure;
    // The && stops at a source that did not connect, so the relay is not asked to adopt a source
    // that will never come.
    return checks.expect(source->connected(), run + ": the source cannot connect") &&
           checks.expect(target.adoptSource(failure), run, failure);
}

// Opens a session, connects a source and waits until the relay has it.
bool openWithSource(RelayTarget &target, Session &session, Expectation expectation,
                    std::unique_ptr<BenchSource> &source, const std::string &run, Checks &checks)
{
    std::string failure;
    // No source is made when the target did not open; the one failure recorded is then the
    // target's own.
    return checks.expect(target.open(session, expectation, failure), run, failure) &&
           connectSource(target, session, source, run, checks);
}

// The checksum of the first length bytes of a bulk run's payload, made afresh.
std::uint64_t payloadChecksum(std::uint64_t length)
{
    // Rebuilt in pieces, so that checking a long prefix does not need a second copy of the whole
    // payload in memory.
    std::vector<char> piece(kMiB);
    StreamChecksum checksum;
    while (checksum.length() < length) {
        // The length summed so far doubles as the position of the next piece. A length of two and
        // a half pieces takes two full ones and then a half; a length of 0 takes none.
        const auto size = static_cast<std::size_t>(
            std::min<std::uint64_t>(piece.size(), length - checksum.length()));
        fillPayload(piece.data(), size, checksum.length());
        checksum.add(piece.data(), size);
    }
    return checksum.value();
}

// The longest gap in ms between two deliveries at any of the count scoreboards from first.
double longestGapMs(const Session &session, std::size_t count, std::size_t first = 0)
{
    // Starting from 0, scoreboards that saw no gap add nothing to the result.
    std::int64_t longest = 0;
    // Unlike allComplete, the range is not cut at the last scoreboard: the caller keeps first +
    // count within the session.
    for (std::size_t i = first; i < first + count; ++i) {
        longest = std::max(longest, session.boards[i]->longestGapNs());
    }
    return static_cast<double>(longest) / 1e6;
}

double megabytesPerSecond(std::uint64_t bytes, std::int64_t ns)
{
    // Decimal megabytes, not MiB: 500,000,000 bytes in 250,000,000 ns are 500 MB in 0.25 s, so
    // 2000 MB/s. ns has to be above 0.
    return static_cast<double>(bytes) / 1e6 / (static_cast<double>(ns) / 1e9);
}

// The nearest-rank percentile of sorted values.
double percentile(const std::vector<std::int64_t> &sorted, double fraction)
{
    // With five values, fraction 0.50 gives 2.5, rounded up to rank 3, and 0.99 gives 4.95,
    // rounded up to rank 5: the third and the fifth value.
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    // Ranks start at 1 and indexes at 0; the lower bound of 1 keeps a rank of 0 from wrapping
    // round. sorted must not be empty.
    return static_cast<double>(sorted[std::max<std::size_t>(rank, 1) - 1]);
}

// The latencies of every stamped message at the scoreboards from first on.
LatencyFigures latencyOf(const Session &session, std::size_t first = 0)
{
    // The scoreboards' latencies are pooled, not averaged per scoreboard, so one slow link shows
    // in the 99th percentile and the maximum of the whole run.
    std::vector<std::int64_t> latencies;
    for (std::size_t i = first; i < session.boards.size(); ++i) {
        const BenchScoreboard &board = *session.boards[i];
        latencies.insert(latencies.end(), board.latenciesNs().begin(), board.latenciesNs().end());
    }
    std::sort(latencies.begin(), latencies.end());
    // Median, 99th percentile and maximum, from ns to µs. The maximum is read with back(), so at
    // least one stamped message must have arrived.
    return {percentile(latencies, 0.50) / 1e3, percentile(latencies, 0.99) / 1e3,
            static_cast<double>(latencies.back()) / 1e3};
}

} // namespace

// Sends one bulk payload through the relay and takes the speed from the source's start to the
// completion of the slowest scoreboard. CPU time, page faults and system calls are differences of
// counters read just before and just after the transfer.
std::optional<ThroughputFigures> measureThroughput(RelayTarget &target, Checks &checks,
                                                   std::string *syscallNote, std::uint64_t bytes)
{
    const std::string run = target.name() + " throughput";
    BulkPayload payload(bytes);
    Session session;
    std::unique_ptr<BenchSource> source;
    const CloseOnExit closer(target);
    if (!openWithSource(target, session, {bytes, false}, source, run, checks)) {
        return std::nullopt;
    }
    // The scoreboards' own CPU time, kept apart from the relay's so that the cost of receiving can
    // be told from the cost of relaying.
    const auto receiversCpuNs = [&session] {
        std::int64_t total = 0;
        for (const auto &board : session.boards) {
            total += board->cpuNs();
        }
        return total;
    };
    target.runStarts();
    // The thread ids are taken here, once the scoreboards are linked and the source is adopted, so
    // that threads the relay started for them are in the list.
    const SyscallCounter syscalls(target.threadIds());
    // The counters are read in one order before the transfer and in the reverse order after it.
    // The relay's CPU time is thus read last here and first afterwards, which keeps the cost of
    // reading the others out of its window.
    const std::optional<std::int64_t> syscallsBefore = syscalls.count();
    const std::int64_t faultsBefore = target.pageFaults();
    const std::int64_t machineBefore = machineBusyNs();
    const std::int64_t receiversBefore = receiversCpuNs();
    const std::int64_t cpuBefore = target.cpuNs();
    source->sendBulk(std::move(payload.bytes), payload.checksum);
    // Only stored here and checked after the counters are read, so that a run that timed out
    // closes its measurement in the same way.
    const bool done = target.runUntil([&] { return allComplete(session); }, kRunDeadline);
    const std::int64_t cpuUsed = target.cpuNs() - cpuBefore;
    const std::int64_t receiversUsed = receiversCpuNs() - receiversBefore;
    const std::int64_t machineUsed = machineBusyNs() - machineBefore;
    const std::int64_t faultsUsed = target.pageFaults() - faultsBefore;
    const std::optional<std::int64_t> syscallsAfter = syscalls.count();
    target.runEnds();
    // Written before the checks, so the caller has the note even when the transfer itself then
    // fails them.
    if (syscallNote) {
        *syscallNote = syscalls.note();
    }
    if (!checks.expect(done, run + ": not every scoreboard received everything in time") ||
        !verifyBoards(session, *source, run, checks)) {
        return std::nullopt;
    }
    // Both are the latest over the scoreboards: the run ends with the last one to finish, and the
    // first chunk counts once the slowest one has it. First receipts 40 µs and 55 µs after the
    // start give 55.
    std::int64_t lastAt = 0;
    std::int64_t firstChunkAt = 0;
    for (const auto &board : session.boards) {
        lastAt = std::max(lastAt, board->completedAtNs());
        firstChunkAt = std::max(firstChunkAt, board->firstReceiptAtNs());
    }
    const double mibSent = static_cast<double>(bytes) / kMiB;
    ThroughputFigures figures;
    figures.megabytesPerSecond = megabytesPerSecond(bytes, lastAt - source->startedAtNs());
    figures.relayCpuSeconds = static_cast<double>(cpuUsed) / 1e9;
    figures.receiversCpuSeconds = static_cast<double>(receiversUsed) / 1e9;
    figures.machineCpuSeconds = static_cast<double>(machineUsed) / 1e9;
    // Both readings are needed for a difference; without them the field keeps its default. 2048
    // calls over 512 MiB would give 4 per MiB.
    if (syscallsBefore && syscallsAfter) {
        figures.syscallsPerMiB = static_cast<double>(*syscallsAfter - *syscallsBefore) / mibSent;
    }
    figures.pageFaultsPerMiB = static_cast<double>(faultsUsed) / mibSent;
    figures.firstChunkUs = static_cast<double>(firstChunkAt - source->startedAtNs()) / 1e3;
    return figures;
}

// Sends small stamped messages at a fixed interval, so that a latency shows the relay's own delay
// rather than a queue of earlier bytes. messages must be above 0, because latencyOf needs at least
// one value.
std::optional<LatencyFigures> measureLatency(RelayTarget &target, Checks &checks, int messages)
{
    const std::string run = target.name() + " latency";
    // Widened to 64 bits before the multiplication, so the product is not limited to the range of
    // int.
    const std::uint64_t bytes = std::uint64_t(messages) * kStampedMessageSize;
    Session session;
    std::unique_ptr<BenchSource> source;
    const CloseOnExit closer(target);
    if (!openWithSource(target, session, {bytes, true}, source, run, checks)) {
        return std::nullopt;
    }
    source->sendStamped(messages, kLatencyInterval);
    const bool done = target.runUntil([&] { return allComplete(session); }, kRunDeadline);
    if (!checks.expect(done, run + ": not every scoreboard received everything in time") ||
        !verifyBoards(session, *source, run, checks)) {
        return std::nullopt;
    }
    return latencyOf(session);
}

// Measures what the other clients notice while the first one reads nothing. A bulk payload builds
// up the backlog, then stamped messages give the latency and the gaps. Run with oneStalled false,
// it gives the baseline for the same clients. It takes a RelaydTarget because the cut is read from
// the service's log.
std::optional<BesideStalledFigures> measureBesideStalled(RelaydTarget &target, Checks &checks,
                                                         bool oneStalled, std::uint64_t bulkBytes,
                                                         int messages)
{
    const std::string run = target.name() + (oneStalled ? ", one stalled" : ", none stalled");
    const std::uint64_t bytes = bulkBytes + std::uint64_t(messages) * kStampedMessageSize;
    BulkPayload payload(bulkBytes);
    Session session;
    std::unique_ptr<BenchSource> source;
    const CloseOnExit closer(target);
    if (!openWithSource(target, session, {bytes, true, bulkBytes}, source, run, checks)) {
        return std::nullopt;
    }
    // The first client is left out of the waits and the figures in both variants, stalled or not,
    // so that the two compare the same clients.
    constexpr std::size_t kOthers = 1; // the first of the others; the first client may stall
    const std::size_t others = session.boards.size() - kOthers;
    // Done before the first byte is sent, so the bulk queues up for this client from the start.
    if (oneStalled) {
        session.boards[0]->setReading(false);
    }
    source->sendBulk(std::move(payload.bytes), payload.checksum);
    // Waits by received bytes and not by complete(): the scoreboards expect the stamped messages
    // as well, and those are not sent yet.
    const bool bulkDone = target.runUntil(
        [&] {
            for (std::size_t i = kOthers; i < session.boards.size(); ++i) {
                if (session.boards[i]->receivedBytes() < bulkBytes) {
                    return false;
                }
            }
            return true;
        },
        kRunDeadline);
    if (!checks.expect(bulkDone, run + ": not every other client received the bulk in time")) {
        return std::nullopt;
    }
    // Gaps count from here on, so pauses within the bulk transfer do not reach the figure.
    const std::int64_t liveFrom = nowNs();
    for (std::size_t i = kOthers; i < session.boards.size(); ++i) {
        session.boards[i]->watchGapsFrom(liveFrom);
    }
    source->sendStamped(messages, kLatencyInterval);
    // The log is read at most every 100 ms: it holds a line for each client that joined.
    const std::string cutLine = "that connected in cut";
    std::optional<std::int64_t> cutSeenAt;
    std::string cutWhy;
    std::int64_t logReadAt = 0;
    const auto cutSeen = [&] {
        // Nothing to wait for when no client stalls, and no more reading of the log once the cut
        // has been found.
        if (!oneStalled || cutSeenAt) {
            return true;
        }
        const std::int64_t now = nowNs();
        // The time of the cut is the time at which the log showed it, so it can come out late by
        // about this interval.
        if (now - logReadAt >= 100'000'000) {
            logReadAt = now;
            const std::string log = target.log();
            if (const std::size_t at = log.find(cutLine); at != std::string::npos) {
                cutSeenAt = now;
                // A line ending in "cut: reason" gives "reason". The start is limited to the log's
                // size, since substr throws beyond it; when no newline follows, the length is
                // large enough to take the rest of the log.
                const std::size_t why = at + cutLine.size() + 2; // past ": "
                cutWhy = log.substr(std::min(why, log.size()),
                                    log.find('\n', at) - std::min(why, log.size()));
            }
        }
        return cutSeenAt.has_value();
    };
    const bool done = target.runUntil(
        [&] {
            const bool cut = cutSeen(); // seen as soon as it comes, not once the others are done
            return allComplete(session, kOthers, others) && cut;
        },
        kRunDeadline);
    // The wait can end in two ways, so they are told apart: clients that lack bytes are reported
    // first, and only when they have everything is the missing cut named as the cause.
    if (!checks.expect(done || allComplete(session, kOthers, others),
                       run + ": not every other client received everything in time") ||
        !checks.expect(done, run + ": the stalled client was not cut, by the service's log") ||
        !verifyBoards(session, *source, run, checks, kOthers, others)) {
        return std::nullopt;
    }
    BesideStalledFigures figures;
    figures.latency = latencyOf(session, kOthers);
    figures.longestGapMs = longestGapMs(session, others, kOthers);
    // Counted from the start of the stamped messages, not from the moment the client stopped
    // reading. A cut made during the bulk is seen at one of the first looks at the log and gives a
    // value near 0.
    if (cutSeenAt) {
        figures.cutAfterS = static_cast<double>(*cutSeenAt - liveFrom) / 1e9;
        figures.cutWhy = cutWhy;
    }
    return figures;
}

// The relay's CPU time while five-way links and source stand connected and nothing is sent, in
// percent of one core: 5 ms used over 10 s give 0.05, and more than one busy thread can exceed
// 100.
std::optional<double> measureIdleCpu(RelayTarget &target, Checks &checks)
{
    const std::string run = target.name() + " idle";
    Session session;
    std::unique_ptr<BenchSource> source;
    const CloseOnExit closer(target);
    if (!openWithSource(target, session, {0, false}, source, run, checks)) {
        return std::nullopt;
    }
    target.runFor(kIdleSettling);
    const std::int64_t cpuBefore = target.cpuNs();
    const std::int64_t before = nowNs();
    target.runFor(kIdleWindow);
    const std::int64_t cpuUsed = target.cpuNs() - cpuBefore;
    // The time that really passed is the divisor, since runFor may come back later than asked.
    const std::int64_t elapsed = nowNs() - before;
    return 100.0 * static_cast<double>(cpuUsed) / static_cast<double>(elapsed);
}

namespace {

// A relay that keeps a journal, with its ways to leave some scoreboards unlinked at the start
// and to link them later.
struct LateLinking
{
    // Opens the session with only the first linkedCount scoreboards linked.
    std::function<bool(Session &, Expectation, int linkedCount, std::string &failure)> open;
    // Links the scoreboard with this index, counted from 0, while the relay runs.
    std::function<void(int board)> link;
};

// Measures how fast a relay hands its journal to a scoreboard that joins after the stream has
// passed. The two kinds of relay link late through different calls, so those come in through late
// and the rest of the run is shared.
std::optional<double> measureReplayWith(RelayTarget &target, const LateLinking &late,
                                        Checks &checks)
{
    const std::string run = target.name() + " replay";
    // Serves as the number of scoreboards linked at the start and as the index of the late one.
    constexpr std::size_t kLate = 4; // the fifth scoreboard is linked late
    BulkPayload payload(kJournalBytes);
    Session session;
    std::unique_ptr<BenchSource> source;
    const CloseOnExit closer(target);
    std::string failure;
    if (!checks.expect(late.open(session, {kJournalBytes, false}, int(kLate), failure), run,
                       failure)) {
        return std::nullopt;
    }
    source = std::make_unique<BenchSource>(session.sourcePort);
    if (!checks.expect(source->connected(), run + ": the source cannot connect") ||
        !checks.expect(target.adoptSource(failure), run, failure)) {
        return std::nullopt;
    }
    source->sendBulk(std::move(payload.bytes), payload.checksum);
    // Once these four have everything, the whole stream has gone through the relay, so what the
    // late scoreboard gets can only come out of the journal.
    const bool journaled =
        target.runUntil([&] { return allComplete(session, 0, kLate); }, kRunDeadline);
    if (!checks.expect(journaled, run + ": the four linked scoreboards did not get everything") ||
        !verifyBoards(session, *source, run, checks, 0, kLate)) {
        return std::nullopt;
    }
    // Taken before the link is asked for, so that the time to connect is part of the figure.
    const std::int64_t linkedAt = nowNs();
    late.link(static_cast<int>(kLate));
    const bool caughtUp =
        target.runUntil([&] { return session.boards[kLate]->complete(); }, kRunDeadline);
    if (!checks.expect(caughtUp, run + ": the late scoreboard did not catch up") ||
        !verifyBoards(session, *source, run, checks, kLate, 1)) {
        return std::nullopt;
    }
    // The scoreboard's own completion time is used, because runUntil notices the end only at its
    // next look.
    return megabytesPerSecond(kJournalBytes, session.boards[kLate]->completedAtNs() - linkedAt);
}

} // namespace

// Here a late link is a click on the row's connect box, as a user would make it.
std::optional<double> measureReplay(TresqualTarget &target, Checks &checks)
{
    return measureReplayWith(target,
                             {[&target](Session &session, Expectation expectation, int linkedCount,
                                        std::string &failure) {
                                  return target.openLinked(session, expectation, linkedCount,
                                                           failure);
                              },
                              [&target](int board) {
                                  target.clickConnect(board);
                              }},
                             checks);
}

std::optional<double> measureReplay(EpollfanTarget &target, Checks &checks)
{
    return measureReplayWith(target,
                             {[&target](Session &session, Expectation expectation, int linkedCount,
                                        std::string &failure) {
                                  return target.openLinked(session, expectation, linkedCount,
                                                           failure);
                              },
                              [&target](int) {
                                  // linkLate takes no index, so the one passed in is ignored.
                                  target.linkLate();
                              }},
                             checks);
}

// Fills the journal with chunks of one size and divides the growth of this process's resident
// memory by the bytes sent: growth of 150 MB for a journal of 100 MB gives 1.5. The journal's
// content and chunk sizes are checked afterwards, so the figure stands only for the chunk size it
// is named after.
std::optional<double> measureMemoryPerByte(TresqualTarget &target, std::size_t chunkSize,
                                           JournalReaders readers, Checks &checks)
{
    const bool withBoards = readers == JournalReaders::OneOfFiveStalled;
    const std::string run = "Tresqual memory, " + std::to_string(chunkSize) + "-byte chunks" +
                            (withBoards ? ", one scoreboard of five not reading" : "");
    // The index of the stalled scoreboard, and also the number of those before it that read.
    constexpr std::size_t kStalled = 4;
    Session session;
    std::unique_ptr<BenchSource> source;
    const CloseOnExit closer(target);
    std::string failure;
    // With no scoreboard linked, none has bytes to expect.
    const Expectation expectation{withBoards ? kJournalBytes : 0, false};
    if (!checks.expect(target.openLinked(session, expectation, withBoards ? 5 : 0, failure), run,
                       failure)) {
        return std::nullopt;
    }
    if (withBoards) {
        target.dialog().setStallTimeout(kStalledReaderPatience);
        session.boards[kStalled]->setReading(false);
    }
    source = std::make_unique<BenchSource>(session.sourcePort);
    if (!checks.expect(source->connected(), run + ": the source cannot connect") ||
        !checks.expect(target.adoptSource(failure), run, failure)) {
        return std::nullopt;
    }
    BenchDialog &dialog = target.dialog();
    // What earlier runs freed goes back to the system, so that it is not reused unseen.
    malloc_trim(0);
    // Taken after linking, connecting and trimming, so that the growth holds none of the set-up.
    const std::int64_t residentBefore = residentBytes();
    // The source is paced so that chunkSize bytes can arrive as one chunk; chunks that ran
    // together would spread their overhead over more bytes, which the walk over the journal below
    // detects.
    source->sendPaced(kJournalBytes, chunkSize, dialog.sourceDescriptor());
    // Measured once the journal is full and the scoreboards that read have everything: what
    // waits for the stalled one is the journal's to keep, not a copy of it.
    const bool done = target.runUntil(
        [&] {
            // The source's end alone is not enough: bytes may still be on their way, so the
            // journal has to have counted all of them.
            return source->finished() &&
                   dialog.journalBytes() == static_cast<std::int64_t>(source->sentBytes()) &&
                   (!withBoards || allComplete(session, 0, kStalled));
        },
        std::chrono::seconds(600));
    // Read before the stalled scoreboard reads again and before the journal is walked, so that
    // neither can change the figure.
    const std::int64_t grown = residentBytes() - residentBefore;
    if (!checks.expect(done && !source->failed(), run + ": the journal did not fill")) {
        return std::nullopt;
    }
    if (withBoards) {
        // Then it reads again, and must get everything that waited for it: a relay that gave
        // up on it has lost its bytes, and the figure would not count what keeping them costs.
        BenchScoreboard &stalled = *session.boards[kStalled];
        stalled.setReading(true);
        // The result is not needed, as complete() is asked again below. Watching ended() too makes
        // a closed link fail at once instead of after the whole deadline.
        target.runUntil([&] { return stalled.complete() || stalled.ended(); }, kRunDeadline);
        if (!checks.expect(stalled.complete(),
                           run + (stalled.ended()
                                      ? ": the relay closed the stalled scoreboard's link"
                                      : ": the stalled scoreboard did not catch up")) ||
            !verifyBoards(session, *source, run, checks)) {
            return std::nullopt;
        }
    }
    StreamChecksum journaled;
    bool evenChunks = true;
    // Walks the chunks in list order, so the checksum covers their order as well as their content.
    for (const JournalChunk *chunk = dialog.journalHead(); chunk; chunk = chunk->next) {
        journaled.add(chunk->data, static_cast<std::size_t>(chunk->size));
        // The last chunk counts too, so kJournalBytes has to be a multiple of chunkSize: 1000
        // bytes in chunks of 300 would leave one of 100 and fail the run.
        evenChunks &= static_cast<std::size_t>(chunk->size) == chunkSize;
    }
    const bool intact =
        checks.expect(journaled.length() == kJournalBytes &&
                          journaled.value() == source->checksum(),
                      run + ": the journal does not hold exactly the bytes sent") &&
        checks.expect(evenChunks && dialog.journalCount() ==
                                        static_cast<std::int64_t>(kJournalBytes / chunkSize),
                      run + ": the journal's chunks are not all " + std::to_string(chunkSize) +
                          " bytes");
    if (!intact) {
        return std::nullopt;
    }
    return static_cast<double>(grown) / static_cast<double>(kJournalBytes);
}

// Measures the longest tick gap of the relay's thread while one of the linked scoreboards takes no
// bytes and the others get a bulk payload.
std::optional<double> measureStalledTickGap(TresqualTarget &target, Checks &checks)
{
    const std::string run = "Tresqual with a scoreboard not reading";
    constexpr std::size_t kStalled = 4;
    BulkPayload payload(kStalledRunBytes);
    Session session;
    std::unique_ptr<BenchSource> source;
    const CloseOnExit closer(target);
    if (!openWithSource(target, session, {kStalledRunBytes, false}, source, run, checks)) {
        return std::nullopt;
    }
    target.dialog().setStallTimeout(kStalledReaderPatience);
    // Set once the source is adopted but before anything is sent, so this scoreboard is behind
    // from the first byte.
    session.boards[kStalled]->setReading(false);
    target.runStarts();
    source->sendBulk(std::move(payload.bytes), payload.checksum);
    const bool done =
        target.runUntil([&] { return allComplete(session, 0, kStalled); }, kRunDeadline);
    // The tick measurement ends before the stalled scoreboard reads again, so the burst of
    // catching up is not part of the gap.
    target.runEnds();
    // Then it reads again, and must get everything that waited for it.
    session.boards[kStalled]->setReading(true);
    const bool caughtUp =
        target.runUntil([&] { return session.boards[kStalled]->complete(); }, kRunDeadline);
    // One message covers both waits; verifyBoards then names the scoreboard that lacks bytes or
    // differs.
    if (!checks.expect(done && caughtUp, run + ": not every scoreboard received everything") ||
        !verifyBoards(session, *source, run, checks)) {
        return std::nullopt;
    }
    return static_cast<double>(target.lastRunTickGapNs()) / 1e6;
}

namespace {

// In the gap runs, the first two rows are linked at Start and get the stream; the third is
// ticked while it flows.
constexpr std::size_t kLiveBoards = 2;
// Equal to kLiveBoards, as the row after the live ones; an int because the dialog's calls take row
// numbers as int.
constexpr int kThirdRow = 2;

// Starts the steady stream of count messages, watched for gaps at the live scoreboards, and
// ticks the third row's box once it flows.
void streamAndTickThird(TresqualTarget &target, Session &session, BenchSource &source, int count)
{
    // One start time for both live scoreboards, taken before the first message, so that their gaps
    // cover the same span.
    const std::int64_t watchedFrom = nowNs();
    for (std::size_t i = 0; i < kLiveBoards; ++i) {
        session.boards[i]->watchGapsFrom(watchedFrom);
    }
    // count messages at this interval have to last longer than kBeforeLinking, or the tick would
    // come after the stream has ended.
    source.sendStamped(count, kSteadyInterval);
    target.runFor(kBeforeLinking);
    target.clickConnect(kThirdRow);
}

} // namespace

// Measures the longest pause in a steady stream while many other connections are made to the port
// that the source is already using. The stream has to arrive whole all the same.
std::optional<double> measureFloodGap(RelayTarget &target, Checks &checks)
{
    const std::string run = target.name() + " under a flood of connections";
    const std::uint64_t bytes = std::uint64_t(kFloodMessages) * kStampedMessageSize;
    Session session;
    std::unique_ptr<BenchSource> source;
    const CloseOnExit closer(target);
    if (!openWithSource(target, session, {bytes, true}, source, run, checks)) {
        return std::nullopt;
    }
    const std::int64_t watchedFrom = nowNs();
    for (const auto &board : session.boards) {
        board->watchGapsFrom(watchedFrom);
    }
    source->sendStamped(kFloodMessages, kSteadyInterval);
    target.runFor(kBeforeLinking);
    // Started only once the stream flows, so the gaps compare a running stream with and then under
    // the flood.
    ConnectionFlood flood({session.sourcePort}, kFloodConnections, kFloodWave);
    const bool flooded = flood.finish(kRunDeadline);
    const bool done = target.runUntil([&] { return allComplete(session); }, kRunDeadline);
    // A flood that was not fully made fails the run even when the stream came through, since the
    // gap would then stand for a lighter load.
    if (!checks.expect(flooded, run + ": the flood's connections could not all be made") ||
        !checks.expect(done, run + ": the scoreboards did not receive everything") ||
        !verifyBoards(session, *source, run, checks)) {
        return std::nullopt;
    }
    // The worst gap at any scoreboard, as every one of them was linked and watched.
    return longestGapMs(session, session.boards.size());
}

// Measures the longest pause at two live scoreboards while the relay tries to link a third that
// never answers. The figure counts only if that connect was pending from the tick to the end of
// the stream.
std::optional<double> measureLinkingGap(TresqualTarget &target, Checks &checks)
{
    const std::string run = "Tresqual linking a scoreboard that does not answer";
    using LinkState = RelayEngine::LinkState;
    const std::uint64_t bytes = std::uint64_t(kLinkingMessages) * kStampedMessageSize;
    // An optional, so that the peer can be made inside the try block and still live to the end of
    // the run; it is declared before the closer, so it outlasts the relay's connect.
    std::optional<UnansweringPeer> unanswering;
    try {
        unanswering.emplace();
    } catch (const std::exception &failure) {
        // The constructor's exception becomes an ordinary failed check, and the bench goes on with
        // its other runs.
        checks.expect(false, run, failure.what());
        return std::nullopt;
    }
    Session session;
    std::unique_ptr<BenchSource> source;
    const CloseOnExit closer(target);
    std::string failure;
    // Two rows are linked at Start; the third gets the peer's port in place of a scoreboard's.
    if (!checks.expect(target.openLinked(session, {bytes, true}, int(kLiveBoards), failure,
                                         {{kThirdRow, unanswering->port()}}),
                       run, failure) ||
        !connectSource(target, session, source, run, checks)) {
        return std::nullopt;
    }
    BenchDialog &dialog = target.dialog();
    streamAndTickThird(target, session, *source, kLinkingMessages);
    // Sampled right after the tick and again after the stream, before the box is clicked a second
    // time. A connect that failed early would show in the second sample.
    const bool begun = dialog.linkState(kThirdRow) == LinkState::Connecting;
    const bool done =
        target.runUntil([&] { return allComplete(session, 0, kLiveBoards); }, kRunDeadline);
    const bool stillUnderWay = dialog.linkState(kThirdRow) == LinkState::Connecting;
    // The second click unticks the box, which has to take the row from Connecting back to None.
    target.clickConnect(kThirdRow);
    if (!checks.expect(done, run + ": the live scoreboards did not receive everything") ||
        !verifyBoards(session, *source, run, checks, 0, kLiveBoards) ||
        !checks.expect(begun && stillUnderWay,
                       run + ": its connect did not stay under way to the end of the run") ||
        !checks.expect(dialog.linkState(kThirdRow) == LinkState::None,
                       run + ": unticking its box did not give up the connect")) {
        return std::nullopt;
    }
    // Only the live scoreboards count; the third never had a link to receive on.
    return longestGapMs(session, kLiveBoards);
}

// Measures the longest pause at two live scoreboards while the relay replays a full journal to a
// third that reads slowly. The journal is filled first, then the steady stream runs beside the
// replay, which has to last until that stream has ended.
std::optional<double> measureReplayingGap(TresqualTarget &target, Checks &checks)
{
    const std::string run = "Tresqual replaying to a slow scoreboard";
    using LinkState = RelayEngine::LinkState;
    const std::uint64_t streamBytes = std::uint64_t(kReplayingMessages) * kStampedMessageSize;
    BulkPayload payload(kJournalBytes);
    Session session;
    std::unique_ptr<BenchSource> source;
    const CloseOnExit closer(target);
    std::string failure;
    // The live scoreboards expect the journal's bytes and the stream's together, so they are
    // complete only after both phases.
    if (!checks.expect(target.openLinked(session, {kJournalBytes + streamBytes, false},
                                         int(kLiveBoards), failure),
                       run, failure) ||
        !connectSource(target, session, source, run, checks)) {
        return std::nullopt;
    }
    BenchDialog &dialog = target.dialog();
    BenchScoreboard &slow = *session.boards[kThirdRow];
    // The journal fills as fast as the relay takes it; the live scoreboards have it all.
    source->sendBulk(std::move(payload.bytes), payload.checksum);
    // Waits for the live scoreboards as well as for the journal, so that no bulk bytes are left to
    // blur the gaps of the steady stream.
    const bool journaled = target.runUntil(
        [&] {
            return source->finished() &&
                   dialog.journalBytes() == static_cast<std::int64_t>(kJournalBytes) &&
                   session.boards[0]->receivedBytes() >= kJournalBytes &&
                   session.boards[1]->receivedBytes() >= kJournalBytes;
        },
        kRunDeadline);
    if (!checks.expect(journaled && !source->failed(), run + ": the journal did not fill")) {
        return std::nullopt;
    }
    // Set before the box is ticked, so the replay is slow from its first byte and does not finish
    // early.
    slow.setReadRate(kSlowReadRate);
    streamAndTickThird(target, session, *source, kReplayingMessages);
    const bool done =
        target.runUntil([&] { return allComplete(session, 0, kLiveBoards); }, kRunDeadline);
    // Sampled before the untick. The received bytes show that the replay had really begun, and the
    // state that it had not ended while the live stream ran.
    const bool stillReplaying =
        dialog.linkState(kThirdRow) == LinkState::Replaying && slow.receivedBytes() > 0;
    target.clickConnect(kThirdRow);
    // What the relay had already put in the socket still arrives, now as fast as it comes.
    slow.setReadRate(0);
    // After the link's end no more bytes can come, so the count and checksum compared below are
    // final.
    const bool slowEnded = target.runUntil([&] { return slow.ended(); }, kRunDeadline);
    // The slow scoreboard was cut off part way, so it is not compared with the source's total but
    // with a prefix: if it got 3,000,000 bytes, their checksum must be that of the payload's first
    // 3,000,000. The limit of kJournalBytes is needed because payloadChecksum knows only the bulk
    // bytes, not the stamped messages after them.
    if (!checks.expect(done, run + ": the live scoreboards did not receive everything") ||
        !verifyBoards(session, *source, run, checks, 0, kLiveBoards) ||
        !checks.expect(stillReplaying,
                       run + ": the slow scoreboard's replay was not under way to the end") ||
        !checks.expect(slowEnded, run + ": unticking its box did not close its link") ||
        !checks.expect(slow.receivedBytes() <= kJournalBytes &&
                           slow.checksum() == payloadChecksum(slow.receivedBytes()),
                       run + ": the slow scoreboard's " + std::to_string(slow.receivedBytes()) +
                           " bytes are not the start of the journal")) {
        return std::nullopt;
    }
    return longestGapMs(session, kLiveBoards);
}
