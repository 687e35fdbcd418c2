/*
 * Sets up a venue relay and a remote relay joined by a Redis stream, with scoreboards behind the
 * remote one, and adds up what all their processes use. open() works from the far end inwards,
 * since each step needs ports from the one before: scoreboards, Redis, the replicas and sentinels
 * if asked for, then both relays with settings files that name the same stream. On failure it
 * fills in the failure text and returns false, leaving what was started for close() to stop.
 */
#include "BridgeTarget.h"

#include "Polling.h"
#include "support/Loopback.h"

#include <QFile>

#include <stdexcept>
#include <vector>

namespace {

// The settings rows are numbered "0" plus the index plus one, which keeps to two digits only up to
// nine scoreboards.
constexpr int kScoreboardCount = 5;
// The scoreboards listen on an address of their own on loopback.
constexpr in_addr_t kScoreboardHost = 0x7F010101; // 127.1.1.1
// The same address as kScoreboardHost, as text for the settings file; the two must change
// together.
constexpr const char *kScoreboardAddress = "127.1.1.1";

} // namespace

// Returns the file's path, or an empty string when the folder or the file fails or the write falls
// short; callers take an empty path as failure. The file is closed on return, so a process started
// afterwards reads all of it.
std::string BridgeTarget::writeSettings(const char *name, const std::string &settings)
{
    const QString path = m_folder.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!m_folder.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(settings.data(), qint64(settings.size())) != qint64(settings.size())) {
        return {};
    }
    return path.toStdString();
}

// The one list that the CPU time, page fault and thread totals go through: a process group added
// to the target has to be added here to be counted. The pointers are to members, so they must not
// outlive the target.
std::vector<const ChildProcessGroup *> BridgeTarget::groups() const
{
    std::vector<const ChildProcessGroup *> all{&m_process, &m_redis, &m_remote};
    for (const ChildProcessGroup &replica : m_replicas) {
        all.push_back(&replica);
    }
    for (const ChildProcessGroup &sentinel : m_sentinels) {
        all.push_back(&sentinel);
    }
    return all;
}

std::int64_t BridgeTarget::cpuNs()
{
    std::int64_t ns = 0;
    for (const ChildProcessGroup *group : groups()) {
        ns += group->cpuNs();
    }
    return ns;
}

std::int64_t BridgeTarget::pageFaults()
{
    std::int64_t faults = 0;
    for (const ChildProcessGroup *group : groups()) {
        faults += group->pageFaults();
    }
    return faults;
}

std::vector<pid_t> BridgeTarget::threadIds()
{
    std::vector<pid_t> threads;
    for (const ChildProcessGroup *group : groups()) {
        const std::vector<pid_t> more = group->threadIds();
        threads.insert(threads.end(), more.begin(), more.end());
    }
    return threads;
}

std::string BridgeTarget::startReplicated(int masterPort, std::string &failure)
{
    std::string url = "redis-sentinel://";
    for (int i = 0; i < 2; ++i) {
        const int port = loopback::freePort();
        // Each node keeps the copy that a full resynchronisation gives in a file of its own.
        if (!m_replicas[i].start({"redis-server", "--bind", "127.0.0.1", "--port",
                                  std::to_string(port), "--dir", m_folder.path().toStdString(),
                                  "--dbfilename", "replica" + std::to_string(i) + ".rdb", "--save",
                                  "", "--appendonly", "no", "--replicaof", "127.0.0.1",
                                  std::to_string(masterPort)}) ||
            !pollUntil([&] { return loopback::isListening(port); }, kSetUpDeadline)) {
            failure = "a replica did not come up: " + m_replicas[i].errors();
            return {};
        }
    }
    for (int i = 0; i < 3; ++i) {
        const int port = loopback::freePort();
        // A file for each sentinel, since a sentinel rewrites its configuration as it runs. The
        // sentinels know the master as "bench"; the 2 is how many of them must agree that it is
        // down.
        const std::string config = writeSettings(
            ("sentinel" + std::to_string(i) + ".conf").c_str(),
            "port " + std::to_string(port) + "\nbind 127.0.0.1\ndir " +
                m_folder.path().toStdString() + "\nsentinel monitor bench 127.0.0.1 " +
                std::to_string(masterPort) + " 2\n");
        if (config.empty() || !m_sentinels[i].start({"redis-sentinel", config}) ||
            !pollUntil([&] { return loopback::isListening(port); }, kSetUpDeadline)) {
            failure = "a sentinel did not come up: " + m_sentinels[i].errors();
            return {};
        }
        url += (i > 0 ? ",127.0.0.1:" : "127.0.0.1:") + std::to_string(port);
    }
    return url + "/bench/bench";
}

bool BridgeTarget::open(Session &session, Expectation expectation, std::string &failure)
{
    try {
        // Made first because their ports go into the remote relay's settings. The constructor
        // throws when it cannot listen, which is turned into the false that callers of open()
        // expect.
        for (int i = 0; i < kScoreboardCount; ++i) {
            session.boards.push_back(
                std::make_unique<BenchScoreboard>(expectation, kScoreboardHost));
        }
    } catch (const std::runtime_error &error) {
        failure = error.what();
        return false;
    }
    const int redisPort = loopback::freePort();
    std::vector<std::string> redis{
        "redis-server", "--bind", "127.0.0.1",    "--dir", m_folder.path().toStdString(),
        "--save",       "",       "--appendonly", "no"};
    std::string trust;
    if (m_tls) {
        if (!m_certificates.make()) {
            failure = "the certificates cannot be made (openssl)";
            return false;
        }
        // Redis's clear port is closed: only TLS reaches it.
        redis.insert(redis.end(), {"--port", "0"});
        for (const QString &option : m_certificates.redisOptions(redisPort, "server.crt", false)) {
            redis.push_back(option.toStdString());
        }
        // Added to both relays' settings, so that each can check the certificate that Redis shows;
        // it stays empty without TLS.
        trust = "RedisCaFile=" + m_certificates.path("ca.crt").toStdString() + "\n";
    } else {
        redis.insert(redis.end(), {"--port", std::to_string(redisPort)});
    }
    if (!m_redis.start(redis)) {
        failure = "redis-server cannot be started";
        return false;
    }
    // Having started the process does not mean that it accepts connections yet, so the port is
    // polled before anything is pointed at it.
    if (!pollUntil([&] { return loopback::isListening(redisPort); }, kSetUpDeadline)) {
        failure = "redis-server did not come up: " + m_redis.errors();
        return false;
    }
    std::string stream = std::string(m_tls ? "rediss" : "redis") +
                         "://127.0.0.1:" + std::to_string(redisPort) + "/bench";
    // Replaces the direct URL with the one that goes through the sentinels. redisPort then serves
    // as the master's port.
    if (m_replicated && (stream = startReplicated(redisPort, failure)).empty()) {
        return false;
    }
    const int port = loopback::freePort();
    std::string remote = "[Settings]\nStatusListen=\nSourceFrom=" + stream + "\n" + trust;
    for (int i = 0; i < kScoreboardCount; ++i) {
        const std::string row = "0" + std::to_string(i + 1);
        remote += "Address4Tablo" + row + "=" + kScoreboardAddress + "\nPort4Tablo" + row + "=" +
                  std::to_string(session.boards[std::size_t(i)]->port()) + "\n";
    }
    // The venue publishes to the stream that the remote relay names in SourceFrom: this shared URL
    // is all that joins the two.
    const std::string venuePath =
        writeSettings("venue.conf", "[Settings]\nStatusListen=\nPort4ZOLT=" + std::to_string(port) +
                                        "\nPublishTo=" + stream + "\n" + trust);
    const std::string remotePath = writeSettings("remote.conf", remote);
    if (venuePath.empty() || remotePath.empty()) {
        failure = "the services' settings files cannot be written";
        return false;
    }
    if (!m_remote.start({m_program, "--config", remotePath}) ||
        !m_process.start({m_program, "--config", venuePath})) {
        failure = m_program + " cannot be started";
        return false;
    }
    if (!waitUntilUp(session, kScoreboardCount, port)) {
        failure = "the services did not come up: " + m_process.errors() + m_remote.errors();
        return false;
    }
    // Set only once everything is up.
    session.sourcePort = port;
    return true;
}

bool BridgeTarget::adoptSource(std::string &failure)
{
    // The venue: its listener, its connection to Redis, and the source.
    if (!waitForSockets(3)) {
        failure = "the venue's tresqual-relayd did not accept the source";
        return false;
    }
    return true;
}

// Stops the relays before the Redis they use, and the sentinels before the nodes they watch, so
// that none is left to see the master go and begin a failover.
void BridgeTarget::close()
{
    ExternalRelayTarget::close();
    m_remote.stop();
    for (ChildProcessGroup &sentinel : m_sentinels) {
        sentinel.stop();
    }
    for (ChildProcessGroup &replica : m_replicas) {
        replica.stop();
    }
    m_redis.stop();
}
