/*
 * Starts ncat, a socat and tee pipeline or epollfan as child processes and judges from outside
 * when each is ready: by its listening port, the scoreboards' connections or the leader's socket
 * count. open brings up the program and its scoreboards and sets session.sourcePort last, once the
 * relay can take a source; adoptSource then confirms that the source was accepted. Each wait gives
 * up after kSetUpDeadline and leaves its reason in failure.
 */
#include "ReferenceTargets.h"

#include "Polling.h"
#include "support/Loopback.h"

#include <signal.h>

#include <stdexcept>
#include <thread>

namespace {

constexpr int kScoreboardCount = 5;

std::string loopbackTarget(int port)
{
    return "TCP:127.0.0.1:" + std::to_string(port);
}

} // namespace

// The scoreboards are ncat's clients, so it has to listen before they are made; the other relays
// connect out and need their scoreboards first. The limit of m_boardCount + 1 leaves room for the
// source.
bool NcatBrokerTarget::open(Session &session, Expectation expectation, std::string &failure)
{
    const int port = loopback::freePort();
    // Its own limit on connections (100) would turn the rest away.
    if (!m_process.start({"ncat", "--broker", "--max-conns", std::to_string(m_boardCount + 1),
                          "--listen", "127.0.0.1", std::to_string(port)})) {
        failure = "ncat cannot be started (Debian package ncat)";
        return false;
    }
    if (!pollUntil([port] { return loopback::isListening(port); }, kSetUpDeadline)) {
        failure = "ncat does not listen: " + m_process.errors();
        return false;
    }
    // A scoreboard's constructor may throw; the error becomes this target's failure text instead
    // of leaving open.
    try {
        for (int i = 0; i < m_boardCount; ++i) {
            session.boards.push_back(std::make_unique<BenchScoreboard>(expectation, port));
        }
    } catch (const std::runtime_error &error) {
        failure = error.what();
        return false;
    }
    // The listener and one accepted socket per scoreboard.
    if (!waitForSockets(1 + m_boardCount)) {
        failure = "ncat did not accept every scoreboard";
        return false;
    }
    session.sourcePort = port;
    return true;
}

bool NcatBrokerTarget::adoptSource(std::string &failure)
{
    // One socket more than open waited for, the source's: with 5 scoreboards the count goes from 6
    // to 7.
    if (!waitForSockets(2 + m_boardCount)) {
        failure = "ncat did not accept the source";
        return false;
    }
    return true;
}

bool ExternalRelayTarget::runUntil(const std::function<bool()> &condition,
                                   std::chrono::milliseconds deadline)
{
    return pollUntil(condition, deadline);
}

void ExternalRelayTarget::runFor(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

bool ExternalRelayTarget::waitUntilUp(const Session &session, int linkedCount, int port)
{
    return pollUntil(
        [&] {
            // Looks only at the scoreboards linked at the start: asking for a late one, which has
            // no connection yet, would use up the whole deadline.
            for (int i = 0; i < linkedCount; ++i) {
                if (!session.boards[std::size_t(i)]->connected()) {
                    return false;
                }
            }
            return loopback::isListening(port);
        },
        kSetUpDeadline);
}

bool ExternalRelayTarget::waitForSockets(int count)
{
    // The count must match exactly, so a surplus socket also keeps this waiting.
    return pollUntil([this, count] { return m_process.leaderSocketCount() == count; },
                     kSetUpDeadline);
}

bool SocatTeeTarget::open(Session &session, Expectation expectation, std::string &failure)
{
    // The scoreboards come first because their ports go into the command line.
    for (int i = 0; i < kScoreboardCount; ++i) {
        session.boards.push_back(std::make_unique<BenchScoreboard>(expectation));
    }
    m_port = loopback::freePort();
    std::string pipeline =
        "socat -u TCP-LISTEN:" + std::to_string(m_port) + ",bind=127.0.0.1,reuseaddr STDOUT | tee";
    // Stops one short, since tee's standard output feeds the last scoreboard through the final
    // pipe. The >( ) form is process substitution, which a plain sh need not have, hence bash
    // below.
    for (int i = 0; i + 1 < kScoreboardCount; ++i) {
        pipeline += " >(socat -u - " + loopbackTarget(session.boards[std::size_t(i)]->port()) + ")";
    }
    pipeline += " | socat -u - " + loopbackTarget(session.boards.back()->port());
    if (!m_process.start({"bash", "-c", pipeline})) {
        failure = "bash cannot be started";
        return false;
    }
    if (!waitUntilUp(session, kScoreboardCount, m_port)) {
        failure = "the socat pipeline did not come up: " + m_process.errors();
        return false;
    }
    session.sourcePort = m_port;
    return true;
}

bool SocatTeeTarget::adoptSource(std::string &failure)
{
    // socat closes its listener once it has accepted its one connection.
    if (!pollUntil([this] { return !loopback::isListening(m_port); }, kSetUpDeadline)) {
        failure = "socat did not accept the source";
        return false;
    }
    return true;
}

bool EpollfanTarget::open(Session &session, Expectation expectation, std::string &failure)
{
    return openLinked(session, expectation, kScoreboardCount, failure);
}

bool EpollfanTarget::openLinked(Session &session, Expectation expectation, int linkedCount,
                                std::string &failure)
{
    for (int i = 0; i < kScoreboardCount; ++i) {
        session.boards.push_back(std::make_unique<BenchScoreboard>(expectation));
    }
    m_port = loopback::freePort();
    std::vector<std::string> arguments{m_program, std::to_string(m_port)};
    for (int i = 0; i < kScoreboardCount; ++i) {
        arguments.push_back((i < linkedCount ? "127.0.0.1:" : "+127.0.0.1:") +
                            std::to_string(session.boards[std::size_t(i)]->port()));
    }
    if (!m_process.start(arguments, m_hugePages ? std::vector<std::string>{"EPOLLFAN_HUGE=1"}
                                                : std::vector<std::string>{})) {
        failure = "epollfan cannot be started";
        return false;
    }
    if (!waitUntilUp(session, linkedCount, m_port)) {
        failure = "epollfan did not come up: " + m_process.errors();
        return false;
    }
    session.sourcePort = m_port;
    return true;
}

bool EpollfanTarget::adoptSource(std::string &failure)
{
    // It closes its listener once it has accepted its one source.
    if (!pollUntil([this] { return !loopback::isListening(m_port); }, kSetUpDeadline)) {
        failure = "epollfan did not accept the source";
        return false;
    }
    return true;
}

// Call it only after openLinked has succeeded, since the signal goes to the process started there.
// It returns without waiting for the links.
void EpollfanTarget::linkLate()
{
    // A failed kill leaves the late scoreboards unlinked, which the run reports.
    ::kill(m_process.leader(), SIGUSR1);
}
