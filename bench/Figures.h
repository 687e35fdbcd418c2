#pragma once

#include "Checks.h"
#include "ReferenceTargets.h"
#include "RelayTarget.h"
#include "RelaydTarget.h"
#include "TresqualTarget.h"

#include <cstdint>
#include <optional>
#include <string>

// The runs of the bench, one function per figure. Each opens its own session, verifies that
// every scoreboard received exactly the bytes sent (count and checksum), and gives its figure,
// or nothing when the run failed (the reason is in checks).

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kThroughputBytes = 64 * kMiB;
constexpr std::uint64_t kJournalBytes = 256 * kMiB;
constexpr std::uint64_t kStalledRunBytes = 32 * kMiB;
constexpr int kLatencyMessages = 2000; // 10 s at 200 per second
constexpr auto kLatencyInterval = std::chrono::microseconds(5000);
constexpr auto kIdleWindow = std::chrono::seconds(10);
// The steady stream of the gap runs: 100 stamped messages a second.
constexpr auto kSteadyInterval = std::chrono::microseconds(10000);
constexpr int kLinkingMessages = 500;            // 5 s of it
constexpr int kReplayingMessages = 800;          // 8 s of it
constexpr std::uint64_t kSlowReadRate = 1000000; // bytes a second: 1 MB/s
constexpr int kFloodMessages = 500;              // 5 s of the steady stream
constexpr int kFloodConnections = 5000;          // the flood's connections, all told
constexpr int kFloodWave = 200;                  // of them open at once

struct LatencyFigures
{
    double p50Us = 0;
    double p99Us = 0;
    double maxUs = 0;
};

// The CPU times cover the same stretch: from the source's first send until every scoreboard
// has everything. The relay's alone would reward a relay that moves work into its receivers
// (sends that leave the copy to the receiving end, say); the receivers' and the machine's,
// beside it, show where the work went. The machine's includes whatever else the machine ran.
struct ThroughputFigures
{
    double megabytesPerSecond = 0;  // from the source's first send to the last byte's arrival
    double relayCpuSeconds = 0;     // CPU that the relay used meanwhile, all its processes
    double receiversCpuSeconds = 0; // CPU of the scoreboards' threads: receiving and checking
    double machineCpuSeconds = 0;   // CPU that the whole machine used, every core
    // Over the same stretch, per MiB sent: the relay's system calls (none where they cannot be
    // counted; see SyscallCounter) and page faults, minor and major.
    std::optional<double> syscallsPerMiB;
    double pageFaultsPerMiB = 0;
    // From the source's first send until every scoreboard has the first bytes of the run.
    double firstChunkUs = 0;
};

// The source sends bytes as fast as the relay takes them; MB are 10^6 bytes.
// syscallNote, when given, is set to why the system calls were not counted.
std::optional<ThroughputFigures> measureThroughput(RelayTarget &target, Checks &checks,
                                                   std::string *syscallNote = nullptr,
                                                   std::uint64_t bytes = kThroughputBytes);
// From each stamped message's send to its receipt by each scoreboard, messages of them at
// kLatencyInterval.
std::optional<LatencyFigures> measureLatency(RelayTarget &target, Checks &checks,
                                             int messages = kLatencyMessages);
// What the pull clients other than the first saw of a stamped stream, beside a first that read
// like them or that never read.
struct BesideStalledFigures
{
    LatencyFigures latency;  // of every stamped message at every other client
    double longestGapMs = 0; // between two receipts of the stamped stream, the worst client
    // When the stalled client's cut was first seen in the service's log, in s from the stamped
    // stream's start; none when no client was stalled.
    std::optional<double> cutAfterS;
    std::string cutWhy; // the log's reason for that cut
};

// tresqual-relayd, opened with its clients connecting in (RelaydTarget::Boards::Pull). The
// first client stops reading before anything is sent when oneStalled. The source sends
// bulkBytes as fast as the relay takes them, so that the stalled client's socket buffers fill
// and the relay's bytes wait for it, then messages stamped messages at kLatencyInterval. Every
// other client must receive every byte; the stalled one must be cut, by the service's log,
// before the run ends.
std::optional<BesideStalledFigures> measureBesideStalled(RelaydTarget &target, Checks &checks,
                                                         bool oneStalled, std::uint64_t bulkBytes,
                                                         int messages);

// Percent of one core used by the relay over kIdleWindow, a source connected and silent.
std::optional<double> measureIdleCpu(RelayTarget &target, Checks &checks);

// MB/s from the late scoreboard's link (its box ticked; SIGUSR1 to the C reference) until it
// has the whole journal of kJournalBytes, which the four others received live.
std::optional<double> measureReplay(TresqualTarget &target, Checks &checks);
std::optional<double> measureReplay(EpollfanTarget &target, Checks &checks);

// Who is linked to the relay while its journal fills in a memory run.
enum class JournalReaders {
    None,            // no scoreboard: what grows is the journal alone
    OneOfFiveStalled // five scoreboards, one of which does not read until the journal is full
};

// Tresqual only. Resident bytes per journal byte once the journal holds kJournalBytes in
// chunks of chunkSize bytes (each receive takes exactly one chunk).
std::optional<double> measureMemoryPerByte(TresqualTarget &target, std::size_t chunkSize,
                                           JournalReaders readers, Checks &checks);
// The longest tick gap in ms while the source sends as fast as it can and one of the five
// scoreboards has stopped reading.
std::optional<double> measureStalledTickGap(TresqualTarget &target, Checks &checks);

// The longest gap in ms between two deliveries of the steady stream at any scoreboard while a
// process of its own opens kFloodConnections silent connections to the relay's port, kFloodWave
// at a time. Run under a low limit on open files (prlimit --nofile=256:256), which the relay,
// in the bench's process or a child of it, inherits and cannot raise.
std::optional<double> measureFloodGap(RelayTarget &target, Checks &checks);

// Tresqual only. The longest gap in ms between two deliveries of the steady stream at either
// of two live scoreboards, while the operator ticks a third whose address does not answer
// (its connect stays under way to the end of the run, when the box is unticked).
std::optional<double> measureLinkingGap(TresqualTarget &target, Checks &checks);
// As measureLinkingGap, but the third scoreboard answers and reads at kSlowReadRate, and the
// journal that it is replayed holds kJournalBytes before the steady stream begins. Its replay
// is still under way when the run ends and the box is unticked: it must have received an
// exact start of the journal.
std::optional<double> measureReplayingGap(TresqualTarget &target, Checks &checks);
