/*
 * Measures one relay engine twice, running both it and the test peers from this thread's event
 * loop. A source first sends timed messages to a TCP scoreboard alone. A backlog is then put in
 * the journal and the serial board is linked, so that the same timing is repeated while the line
 * is still catching up. A separate thread reads the far end of the pseudo-terminal at the line's
 * pace and keeps every byte, so the final figures are printed only after an exact comparison with
 * what was sent.
 */
#include "SerialFigure.h"

#include "Checks.h"
#include "boards/SerialLineSettings.h"
#include "engine/RelayEngine.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/PtyPair.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSpeed = 115200;
// What waits for the line when the gap is measured beside it: some seconds of the line's time.
constexpr std::size_t kBacklogBytes = 48 * 1024;
constexpr int kMessages = 200; // 64-byte messages, one each 10 ms
constexpr std::size_t kMessageBytes = 64;

// Reads the far end of a line at bytesPerSecond, in 10 ms steps, as a UART drains it, on a thread
// of its own.
class LineDrain
{
public:
    // Opened without blocking, so that the reader comes back to look at m_stop even when the line
    // is silent. O_NOCTTY keeps the terminal from becoming the process's controlling one.
    LineDrain(const QString &path, double bytesPerSecond)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY))
        , m_thread([this, bytesPerSecond] { run(bytesPerSecond); })
    {}
    ~LineDrain()
    {
        // The thread must have ended before the descriptor is closed, or it could read a number
        // already given to another file. received() may have joined it earlier, hence the check.
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_fd);
    }
    // Can be called while the thread reads: it takes the atomic copy, not the string, which
    // belongs to the thread until it is joined.
    std::size_t size() const { return m_size; }
    // Stops reading, and gives everything read.
    std::string received()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_received;
    }

private:
    void run(double bytesPerSecond)
    {
        const auto step = 10ms;
        // At 11520 bytes per second this is 115 bytes a step, the fraction being cut off. The time
        // spent reading comes on top of the sleep, so the real pace lies slightly under the rate
        // asked for.
        const auto perStep = static_cast<std::size_t>(bytesPerSecond / 100);
        char buffer[4096];
        while (!m_stop) {
            std::size_t taken = 0;
            while (taken < perStep) {
                const ssize_t got = ::read(m_fd, buffer, std::min(sizeof buffer, perStep - taken));
                // Nothing waiting, an end or an error all finish the step; the next step tries
                // again. What a step did not take is not made up for later, just as an idle line's
                // time is lost.
                if (got <= 0) {
                    break;
                }
                m_received.append(buffer, static_cast<std::size_t>(got));
                taken += static_cast<std::size_t>(got);
            }
            m_size = m_received.size();
            std::this_thread::sleep_for(step);
        }
    }

    int m_fd;
    std::string m_received;
    std::atomic<std::size_t> m_size = 0;
    std::atomic<bool> m_stop = false;
    // Declared last so that the string and both atomics exist before the thread starts using them.
    std::thread m_thread;
};

// Handles this thread's Qt events between looks at done, without sleeping when there are none. The
// condition is looked at before the clock, so one that already holds succeeds whatever the
// deadline.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// The TCP scoreboard's gap, in microseconds, for each of kMessages messages sent 10 ms apart:
// from the source's send to the whole message at the scoreboard.
std::vector<double> liveGaps(SourcePeer &source, ScoreboardPeer &tcp, Checks &checks)
{
    std::vector<double> gaps;
    const std::string message(kMessageBytes, 'm');
    for (int i = 0; i < kMessages; ++i) {
        // Taken before the send, so that the target counts from what the scoreboard already had.
        const std::size_t want = tcp.receivedSize() + kMessageBytes;
        const auto sent = Clock::now();
        if (!checks.expect(source.send(message) &&
                               runUntil([&] { return tcp.receivedSize() >= want; }, 5s),
                           "serial: the TCP scoreboard's message arrived")) {
            return {};
        }
        gaps.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        // Paces from the send, not from the arrival: a message that took 3 ms is followed by about
        // 7 ms of waiting, and one that took over 10 ms by none.
        runUntil([&] { return Clock::now() >= sent + 10ms; }, 20ms);
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps;
}

// Needs ascending values. With 200 of them, p 0.5 gives index 100 and p 0.99 index 198; the cap
// keeps p 1 inside the vector. An empty vector gives 0.
double percentile(const std::vector<double> &sorted, double p)
{
    return sorted.empty()
               ? 0
               : sorted[std::min(sorted.size() - 1,
                                 static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

} // namespace

void showSerialFigures(Checks &checks)
{
    RelayEngine engine(5);
    QString error;
    if (!checks.expect(engine.InitNetwork(error) && engine.Start(loopback::freePort()),
                       "serial: the relay starts")) {
        return;
    }
    PtyPair pty;
    ScoreboardPeer tcp;
    SourcePeer source(engine.listeningPort());
    engine.ConnectClient(1, QStringLiteral("127.0.0.1"), tcp.port());
    // Waited for here so that connecting is not counted in the first message's gap.
    runUntil([&] { return engine.linkState(1) == RelayEngine::LinkState::Live; }, 5s);

    const std::vector<double> alone = liveGaps(source, tcp, checks);

    // The run so far, and a backlog, wait for the line when it is linked.
    const std::string backlog = patternBytes(kBacklogBytes, 7);
    source.send(backlog);
    const std::size_t runBytes = kMessages * kMessageBytes + kBacklogBytes;
    // The backlog has to be in the journal before the serial board is linked, or part of it would
    // reach the board as live data. That makes 200 * 64 + 49152 = 61952 bytes.
    runUntil([&] { return engine.journalBytes() == std::int64_t(runBytes); }, 5s);
    SerialLineSettings line;
    line.speed = kSpeed;
    LineDrain drain(pty.testEnd(), line.bytesPerSecond());
    engine.ConnectClient(0,
                         BoardTarget{QStringLiteral("serial:") + pty.boardEnd(), 0, line.text()});
    const auto linked = Clock::now();

    // These messages take about 2 s, in which a line of 11520 bytes per second carries some 23000
    // of the 61952 bytes waiting, so the serial board is still behind when the last gap is taken.
    const std::vector<double> beside = liveGaps(source, tcp, checks);
    const double besideSeconds = std::chrono::duration<double>(Clock::now() - linked).count();
    const std::size_t drainedBeside = drain.size();

    const std::size_t total = runBytes + kMessages * kMessageBytes;
    const bool whole = runUntil([&] { return drain.size() >= total; }, 60s);
    // Read before received(), whose join can wait for the reader's last sleep.
    const double seconds = std::chrono::duration<double>(Clock::now() - linked).count();
    const std::string received = drain.received();
    // The order sent: the first round of messages, the backlog, then the second round. The sizes
    // alone would not show bytes swapped or altered.
    std::string expected(kMessages * kMessageBytes, 'm');
    expected += backlog + std::string(kMessages * kMessageBytes, 'm');
    if (!checks.expect(whole && received == expected,
                       "serial: the serial scoreboard got every byte intact")) {
        return;
    }
    const double rate = static_cast<double>(received.size()) / seconds;
    std::printf("\nserial: a serial scoreboard at %d,8N1 (line rate %.0f B/s) sent a run of %zu "
                "bytes and the live stream beside a TCP scoreboard\n",
                kSpeed, line.bytesPerSecond(), total);
    std::printf("%-48s %12.0f B/s   %.2f of the line rate (%zu bytes in %.1f s, %zu of them "
                "while the gap below was measured)\n",
                "serial line kept at", rate, rate / line.bytesPerSecond(), received.size(), seconds,
                drainedBeside);
    std::printf("%-48s %12.1f us   p99 %.1f us\n", "TCP live gap alone, p50",
                percentile(alone, 0.5), percentile(alone, 0.99));
    std::printf("%-48s %12.1f us   p99 %.1f us   p50 %.2fx alone (%.1f s)\n",
                "TCP live gap beside the serial backlog, p50", percentile(beside, 0.5),
                percentile(beside, 0.99), percentile(beside, 0.5) / percentile(alone, 0.5),
                besideSeconds);
}
