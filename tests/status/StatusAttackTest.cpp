// The status endpoint of a running tresqual-relayd under the attacks that a client on the
// venue's network can make: a header that never ends, requests sent without reading the
// answers, clients that trickle their requests, and descriptors that run out. Whatever they do,
// the service's memory stays bounded, /healthz answers and the scoreboard gets every byte.

#include "RawHttpClient.h"
#include "service/ServiceProcess.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/RunEventsFor.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// A relay service with its status page, a scoreboard and a source connected.
class StatusUnderAttack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service.writeSettings({QStringLiteral("Port4ZOLT=%1").arg(sourcePort),
                               QStringLiteral("StatusListen=127.0.0.1:%1").arg(statusPort),
                               QStringLiteral("Address4Tablo01=127.0.0.1"),
                               QStringLiteral("Port4Tablo01=%1").arg(board.port())});
        service.start({QStringLiteral("--config"), service.settingsPath()});
        ASSERT_TRUE(service.waitForLine(QStringLiteral("status page at .*")));
        ASSERT_TRUE(waitFor([&] { return board.connections() == 1; }));
        pid = childPid();
        ASSERT_GT(pid, 0);
    }

    // The service's process: the test's only child.
    static pid_t childPid()
    {
        const pid_t self = ::getpid();
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string pidText, name, state;
            pid_t parent = 0;
            if (stat >> pidText >> name >> state >> parent && parent == self &&
                name == "(tresqual-relayd)") {
                return static_cast<pid_t>(std::stol(pidText));
            }
        }
        return 0;
    }
    // The service's resident memory in KiB.
    long rssKiB() const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stol(line.substr(6));
            }
        }
        return -1;
    }
    // The service has grown by a few MiB at most since it used before KiB. The sanitizers'
    // allocators keep freed memory aside for a while, so under them the figure says nothing.
    void expectMemoryBounded([[maybe_unused]] long before) const
    {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(rssKiB() - before, 16 * 1024);
#endif
    }
    // /healthz on a connection of its own: its status, or 0 with no answer in time.
    int healthz() const
    {
        RawHttpClient client(statusPort);
        if (!client.send("GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n")) {
            return 0;
        }
        const auto answer = client.readAnswer(false, std::chrono::seconds(5));
        return answer ? answer->status : 0;
    }

    const int sourcePort = loopback::freePort();
    const int statusPort = loopback::freePort();
    ScoreboardPeer board;
    ServiceProcess service;
    pid_t pid = 0;
};

// Sends bytes without waiting; the count taken, or -1 once the connection has ended.
ssize_t offer(int fd, const QByteArray &bytes)
{
    const ssize_t count = ::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
    return count < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : count;
}

TEST_F(StatusUnderAttack, AHeaderThatNeverEndsIsRefusedEarly)
{
    const long before = rssKiB();
    RawHttpClient client(statusPort);
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nX-Endless: "));
    const QByteArray block(64 * 1024, 'a');
    const qint64 attempted = 64LL * 1024 * 1024;
    qint64 sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (sent < attempted && std::chrono::steady_clock::now() < end) {
        const ssize_t count = offer(client.fd(), block);
        if (count < 0 || !client.receive(std::chrono::milliseconds(count > 0 ? 0 : 10))) {
            break;
        }
        sent += count;
        if (client.unread().contains("\r\n\r\n")) {
            break; // answered: the rest is not sent
        }
    }
    EXPECT_TRUE(client.unread().startsWith("HTTP/1.1 431 ")) << client.unread().toStdString();
    EXPECT_TRUE(client.seesClosed());
    EXPECT_LT(sent, 16 * 1024 * 1024) << "refused once the system's buffers were full at most";
    expectMemoryBounded(before);
    EXPECT_EQ(healthz(), 200);
}

// A client still sending when its request is refused gets the whole answer and then the end
// of the stream, not a reset: the endpoint reads and drops what follows the answer until the
// client closes, so that no unread byte makes the system reset the connection and destroy the
// answer before the client reads it.
TEST_F(StatusUnderAttack, ARefusedClientThatStillSendsSeesTheAnswerAndAnOrderlyEnd)
{
    RawHttpClient client(statusPort);
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nX-Endless: "));
    const QByteArray block(16 * 1024, 'a');
    qint64 sentAfterAnswer = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sentAfterAnswer < 256 * 1024 && std::chrono::steady_clock::now() < end) {
        const ssize_t count = offer(client.fd(), block);
        ASSERT_GE(count, 0) << "a send failed: " << std::strerror(errno);
        if (client.unread().contains("\r\n\r\n")) {
            sentAfterAnswer += count;
        }
        client.receive(std::chrono::milliseconds(count > 0 ? 0 : 10));
    }
    EXPECT_TRUE(client.unread().startsWith("HTTP/1.1 431 ")) << client.unread().toStdString();
    EXPECT_GE(sentAfterAnswer, 256 * 1024) << "the endpoint stopped taking what followed";
    // The answer ends with the end of the stream, which the next receive finds.
    ssize_t last = 1;
    while (last > 0 && std::chrono::steady_clock::now() < end) {
        char buffer[4096];
        last = ::recv(client.fd(), buffer, sizeof buffer, 0);
    }
    EXPECT_EQ(last, 0) << std::strerror(errno);
}

TEST_F(StatusUnderAttack, RequestsSentWithoutReadingTheAnswersHoldTheClientBack)
{
    const long before = rssKiB();
    QByteArray requests;
    for (int i = 0; i < 100; ++i) {
        requests += "GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<RawHttpClient>(statusPort));
    }
    // Each client sends until the endpoint has taken nothing more of it for a second: its
    // answers, not taken, fill the system's buffers, and then its requests do (or, on a slow
    // machine, the endpoint closes it at its deadline).
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> lastTaken(clients.size(), Clock::now());
    std::vector<bool> closed(clients.size(), false);
    const auto heldBack = [&](std::size_t i) {
        return closed[i] || Clock::now() - lastTaken[i] > std::chrono::seconds(1);
    };
    const auto end = Clock::now() + std::chrono::seconds(15);
    for (bool all = false; !all && Clock::now() < end;) {
        all = true;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const ssize_t count = closed[i] ? -1 : offer(clients[i]->fd(), requests);
            closed[i] = count < 0;
            if (count > 0) {
                lastTaken[i] = Clock::now();
            }
            all = all && heldBack(i);
        }
        runEventsFor(std::chrono::milliseconds(1)); // the clients' pace
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_TRUE(heldBack(i)) << i;
    }
    expectMemoryBounded(before);
    EXPECT_EQ(healthz(), 200);
}

// Twenty clients send a byte of their request each second while the scoring system sends: the
// relay loses nothing and /healthz still answers.
TEST_F(StatusUnderAttack, SlowSendersKeepNeitherHealthNorTheStreamWaiting)
{
    SourcePeer source(sourcePort);
    ASSERT_TRUE(source.connected());
    std::vector<UniqueFd> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(loopback::connectTo(statusPort));
    }
    const std::string stream = patternBytes(4 * 1024 * 1024);
    const std::size_t piece = 64 * 1024;
    for (std::size_t at = 0, round = 0; at < stream.size(); at += piece, ++round) {
        ASSERT_TRUE(source.send(stream.substr(at, piece)));
        if (round % 8 == 0) {
            for (const UniqueFd &client : slow) {
                offer(client.get(), round == 0 ? "GET / HTTP/1.1\r\n" : "X");
            }
            EXPECT_EQ(healthz(), 200) << "at byte " << at;
            runEventsFor(std::chrono::milliseconds(400)); // the slow senders' pace
        }
    }
    EXPECT_TRUE(waitFor([&] { return board.receivedSize() == stream.size(); }));
    EXPECT_TRUE(board.received() == stream);
}

// When the scoring system cannot be accepted for want of descriptors, the status page's
// connections are closed so that it can be.
TEST_F(StatusUnderAttack, StatusConnectionsGiveTheirDescriptorsToTheSource)
{
    std::vector<std::unique_ptr<RawHttpClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawHttpClient>(statusPort));
        ASSERT_TRUE(held.back()->send("GET /healthz HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(held.back()->readAnswer());
    }
    // From now on the service may open no further descriptor: the system gives the lowest
    // free number, and the limit is set to it.
    std::set<int> open;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        open.insert(std::stoi(entry.path().filename().string()));
    }
    int lowestFree = 0;
    while (open.count(lowestFree)) {
        ++lowestFree;
    }
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0) << std::strerror(errno);
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);

    SourcePeer source(sourcePort);
    ASSERT_TRUE(source.send("score"));
    EXPECT_TRUE(waitFor([&] { return board.received() == "score"; }));
    for (const auto &client : held) {
        EXPECT_TRUE(client->seesClosed());
    }
}

} // namespace
