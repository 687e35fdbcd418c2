#include "replay/TimedReplay.h"

#include "replay/RecordWalk.h"
#include "replay/ReplayMessages.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

// The furthest deadline ever computed, about 30 years ahead: far beyond any run, and far from
// the overflow of the clock's nanoseconds.
constexpr double kFurthestNanos = 1e18;

std::int64_t monotonicNanos()
{
    timespec now{};
    // Not looked at: CLOCK_MONOTONIC exists on every Linux this runs on.
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepUntil(std::int64_t deadlineNanos)
{
    const timespec deadline{static_cast<time_t>(deadlineNanos / 1000000000),
                            static_cast<long>(deadlineNanos % 1000000000)};
    // Absolute, so that a signal's interruption resumes towards the same moment.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

} // namespace

bool TimedReplay::checkGaps(RecordingReader &reader, const QString &file) const
{
    LongestGap gap;
    const RecordWalk walk = RecordWalk::walk(reader, file, skipDamaged, false,
                                             [&](std::int64_t timeMicros, QByteArrayView) {
                                                 if (timeMicros >= fromMicros) {
                                                     gap.see(timeMicros);
                                                 }
                                                 return true;
                                             });
    // The end record's time is where a loop starts over.
    if (walk.endSeen && gap.lastMicros) {
        gap.see(std::max(walk.endTimeMicros, *gap.lastMicros));
    }
    if (gap.micros <= maxGapMicros) {
        return true;
    }
    ReplayMessages::reportProblem(file, gap.beyond(maxGapMicros) +
                                            QStringLiteral("; nothing was sent (--max-gap "
                                                           "SECONDS takes a longer one)"));
    return false;
}

int TimedReplay::run(RecordingReader &reader, ReplayConnection &connection,
                     const QString &file) const
{
    // A span of the run, in microseconds, as nanoseconds of the replay.
    const auto scaled = [this](std::int64_t micros) {
        return static_cast<std::int64_t>(
            std::min(static_cast<double>(micros) * 1000.0 / speed, kFurthestNanos));
    };
    std::int64_t passStart = monotonicNanos();
    for (bool firstPass = true;; firstPass = false) {
        std::int64_t firstTime = -1; // of the first chunk sent in this pass
        std::int64_t lastTime = 0;
        QString sendError;
        const RecordWalk walk =
            RecordWalk::walk(reader, file, skipDamaged, firstPass,
                             [&](std::int64_t timeMicros, QByteArrayView bytes) {
                                 if (timeMicros < fromMicros) {
                                     return true;
                                 }
                                 if (firstTime < 0) {
                                     firstTime = timeMicros;
                                 }
                                 lastTime = timeMicros;
                                 if (speed > 0) {
                                     sleepUntil(passStart + scaled(timeMicros - firstTime));
                                 }
                                 return connection.sendAll(bytes, sendError);
                             });
        if (!sendError.isEmpty()) {
            ReplayMessages::reportProblem(file, sendError);
            return 1;
        }
        if (!walk.completed) {
            return 1;
        }
        if (firstTime < 0) {
            ReplayMessages::reportProblem(
                file, QStringLiteral("no chunk to send at or after %1 s into the run")
                          .arg(static_cast<double>(fromMicros) / 1e6));
            return 1;
        }
        if (firstPass && walk.tornAt) {
            ReplayMessages::reportProblem(file, QStringLiteral("note: ") + walk.tornTailNote());
        }
        if (!loop) {
            break;
        }
        // The next pass begins where this run ended: at its end record, or its last chunk.
        const std::int64_t passEnd =
            walk.endSeen ? std::max(walk.endTimeMicros, lastTime) : lastTime;
        passStart += speed > 0 ? scaled(passEnd - firstTime) : 0;
    }
    QString closeError;
    if (!connection.finish(closeError)) {
        ReplayMessages::reportProblem(file, closeError);
        return 1;
    }
    return 0;
}
