// tresqual-relayd whose address space runs out under an unpaced source: the source is held
// back while scoreboards catch up, and every scoreboard that reads gets every byte.

#include "support/CheckingScoreboard.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/Waiting.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A constant, not an #if around the test, so the test body is compiled in sanitized builds too and
// only the skip depends on it.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The process's address space in bytes, as the kernel counts it against RLIMIT_AS.
std::int64_t addressSpace(qint64 pid)
{
    // Returns 0 when the process is gone or the line is missing; the caller must check for that
    // before it builds a limit on the result.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:")) {
            // The kernel gives this figure in kB: "VmSize:    2048 kB" loses its 7-character
            // label, then its unit, and comes back as 2048 * 1024 = 2097152 bytes.
            return line.mid(7).trimmed().split(' ').front().toLongLong() * 1024;
        }
    }
    return 0;
}

// Room for the journal above what the service maps once started: far less than the source
// sends, so that memory runs out again and again.
constexpr std::int64_t kRoomBytes = 96 * 1024 * 1024;

TEST(MemoryShortage, ServiceHoldsTheSourceBackAndEveryScoreboardGetsEveryByte)
{
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers reserve terabytes of address space: a limit on it cannot "
                        "stand for a shortage of memory";
    }
    using Pace = CheckingScoreboard::Pace;
    // Twice kRoomBytes, so the journal cannot hold the whole run at once.
    const std::string bytes = patternBytes(192u * 1024 * 1024, 31);
    std::vector<std::unique_ptr<CheckingScoreboard>> boards;
    for (const Pace pace : {Pace::Fast, Pace::Fast, Pace::Slow}) {
        boards.push_back(std::make_unique<CheckingScoreboard>(bytes, pace));
    }

    QTemporaryDir home;
    const int serverPort = loopback::freePort();
    QString settings = QStringLiteral("[Settings]\nPort4ZOLT=%1\nStatusListen=\n").arg(serverPort);
    for (std::size_t k = 0; k < boards.size(); ++k) {
        // The number is padded to two digits and fills both %1 places: k = 0 gives Address4Tablo01
        // and Port4Tablo01.
        settings += QStringLiteral("Address4Tablo%1=127.0.0.1\nPort4Tablo%1=%2\n")
                        .arg(k + 1, 2, 10, QLatin1Char('0'))
                        .arg(boards[k]->port());
    }
    QFile file(home.filePath(QStringLiteral("tresqual.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(settings.toUtf8());
    file.close();

    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    // systemd sets these two for the services it starts; inherited from a test runner, they would
    // describe the runner's socket and stderr, not those of this child.
    environment.remove(QStringLiteral("NOTIFY_SOCKET"));
    environment.remove(QStringLiteral("JOURNAL_STREAM"));
    service.setProcessEnvironment(environment);
    QString log;
    const auto readLog = [&] {
        // Reading drains the process's buffer, so the text is gathered in log; otherwise a line
        // seen by one poll would be missing from the next count.
        log += QString::fromUtf8(service.readAllStandardError());
        return log;
    };
    service.start(QStringLiteral(TRESQUAL_RELAYD_EXECUTABLE),
                  {QStringLiteral("--config"), file.fileName()});
    ASSERT_TRUE(service.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return readLog().count(QStringLiteral(" linked: ")) == 3; }))
        << log.toStdString();

    // Everything it needs to run is mapped by now; the journal gets a little room beyond.
    const std::int64_t mapped = addressSpace(service.processId());
    ASSERT_GT(mapped, 0);
    // Soft and hard limit are equal, so the service cannot raise its own again without privilege.
    const rlimit tight{static_cast<rlim_t>(mapped + kRoomBytes),
                       static_cast<rlim_t>(mapped + kRoomBytes)};
    // Set from outside on the running process: what it has mapped stays, and only further growth
    // can fail.
    ASSERT_EQ(::prlimit(static_cast<pid_t>(service.processId()), RLIMIT_AS, &tight, nullptr), 0);

    SourcePeer source(serverPort);
    ASSERT_TRUE(source.connected());
    // Sending needs its own thread, since it blocks whenever the service stops reading, while this
    // one watches the boards.
    std::thread sender([&] { source.send(bytes); });
    const bool delivered = waitFor(
        [&] {
            for (const auto &board : boards) {
                if (board->matched() != bytes.size() || board->mismatched()) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(90));
    // Joined before any check that could leave the test: destroying a joinable std::thread ends
    // the whole process. For the same reason the outcome is kept in delivered and checked later.
    sender.join();
    readLog();
    for (const auto &board : boards) {
        EXPECT_EQ(board->matched(), bytes.size()) << log.toStdString();
        EXPECT_FALSE(board->mismatched());
    }
    EXPECT_TRUE(delivered);
    EXPECT_EQ(service.state(), QProcess::Running) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("journal full"))) << "memory never ran out";
    // Exactly one, however often memory runs out during the run.
    EXPECT_EQ(log.count(QStringLiteral("the scoring system is read only as fast as the slowest "
                                       "scoreboard")),
              1)
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral(" dead: "))) << log.toStdString();
    service.kill();
    // Reaps the killed child before service and the temporary directory are destroyed.
    service.waitForFinished();
}

} // namespace
