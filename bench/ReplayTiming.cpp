/*
 * Measures how far a replay strays from the recorded times. One recording is written to a
 * temporary folder, then replayed once per round into a fresh listener, and the arrivals are
 * compared with the same formula that stamped the chunks. The errors of all completed rounds go
 * into one pool for the percentiles, while a round that cannot start or comes up short is only
 * counted as failed.
 */
#include "ReplayTiming.h"

#include "ChildProcessGroup.h"
#include "recording/RecordingFileWriter.h"
#include "support/Loopback.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChunks = 400;
// The stream carries no chunk boundaries, so the fixed size is what lets receive() tell chunks
// apart by counting bytes.
constexpr std::size_t kChunkBytes = 64;
// The error that p99 is held to, in milliseconds.
constexpr double kGoalMs = 5.0;

// The recorded time of chunk i: gaps of 2 to 21 ms, unevenly, about 4.6 s in all.
std::int64_t recordedMicros(int i)
{
    // The first gaps are 9, 16 and 3 ms, so chunk 3 is stamped 28000 and chunk 0 is stamped 0. As
    // 7 and 20 share no factor, 20 gaps in a row take each value from 2 to 21 ms once.
    std::int64_t micros = 0;
    for (int k = 1; k <= i; ++k) {
        micros += (2 + (k * 7) % 20) * 1000;
    }
    return micros;
}

bool writeRecording(const QString &path)
{
    RecordingFileWriter writer;
    QString error;
    if (!writer.create(path, QDateTime::currentDateTimeUtc(), QStringLiteral("bench"),
                       QStringLiteral("bench"), error)) {
        return false;
    }
    for (int i = 0; i < kChunks; ++i) {
        char chunk[kChunkBytes] = {};
        std::memcpy(chunk, &i, sizeof i);
        const std::uint32_t size = kChunkBytes;
        if (!writer.appendChunks(recordedMicros(i), chunk, {&size, 1}, error)) {
            return false;
        }
    }
    return writer.finish(recordedMicros(kChunks - 1), error);
}

// Accepts the replay's connection on listener and returns when each chunk arrived; empty when
// the replay did not come or did not send every chunk within the time.
std::vector<Clock::time_point> receive(int listener)
{
    std::vector<Clock::time_point> arrivals;
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) != 1) {
        return arrivals;
    }
    const UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    std::size_t bytes = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (arrivals.size() < static_cast<std::size_t>(kChunks) && Clock::now() < deadline) {
        char buffer[4096];
        const ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (count <= 0) {
            break;
        }
        const Clock::time_point now = Clock::now();
        bytes += static_cast<std::size_t>(count);
        // A read may end inside a chunk or span several; a chunk arrives with the read that
        // completes it. Reads of 100 and then 92 bytes give one arrival, then two more that share
        // a time.
        while (arrivals.size() < bytes / kChunkBytes) {
            arrivals.push_back(now);
        }
    }
    if (arrivals.size() != static_cast<std::size_t>(kChunks)) {
        arrivals.clear();
    }
    return arrivals;
}

// Takes the rank rounded down: for 400 values, a share of 0.99 gives index 395. The values must
// not be empty, since size() - 1 would wrap around.
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

} // namespace

void showReplayTiming(const std::string &program, int rounds)
{
    QTemporaryDir folder;
    const QString recording = folder.filePath(QStringLiteral("bench.tqrec"));
    if (!folder.isValid() || !writeRecording(recording)) {
        std::printf("tresqual-replay timing: n/a (the recording cannot be written)\n");
        return;
    }
    std::vector<double> errorsMs;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        const UniqueFd listener = loopback::listenOn();
        const int port = loopback::localPort(listener.get());
        ChildProcessGroup replay;
        if (!replay.start({program, recording.toStdString(), "--to",
                           "127.0.0.1:" + std::to_string(port), "--speed", "1"})) {
            ++failed;
            continue;
        }
        const std::vector<Clock::time_point> arrivals = receive(listener.get());
        if (arrivals.empty()) {
            ++failed;
            continue;
        }
        for (int i = 0; i < kChunks; ++i) {
            // Counting both times from the first chunk leaves out the program's start-up, and
            // chunk 0 adds an error of 0. A chunk recorded at 28 ms that arrives 28.4 ms after the
            // first adds 0.4.
            const double arrivedMs =
                std::chrono::duration<double, std::milli>(arrivals[std::size_t(i)] - arrivals[0])
                    .count();
            errorsMs.push_back(std::abs(arrivedMs - static_cast<double>(recordedMicros(i)) / 1e3));
        }
    }
    // The percentiles and the maximum below need at least one value.
    if (errorsMs.empty()) {
        std::printf("tresqual-replay timing: n/a (no round completed)\n");
        return;
    }
    const double p99 = percentile(errorsMs, 0.99);
    std::printf("tresqual-replay at --speed 1, %d chunks at 2-21 ms gaps, %d rounds%s:\n", kChunks,
                rounds - failed, failed ? " (some failed)" : "");
    std::printf("  timing error p50 %.3f ms, p99 %.3f ms, max %.3f ms   goal p99 <= %.0f ms: %s\n",
                percentile(errorsMs, 0.5), p99, *std::max_element(errorsMs.begin(), errorsMs.end()),
                kGoalMs, p99 <= kGoalMs ? "met" : "MISSED");
}
