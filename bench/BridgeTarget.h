#pragma once

#include "ReferenceTargets.h"
#include "bridge/TestCertificates.h"

#include <QTemporaryDir>

#include <string>

// The stream through Redis: a redis-server of its own (no persistence), a venue tresqual-relayd
// that the source connects to and that publishes to a stream, and a remote tresqual-relayd that
// takes its source from that stream and links the five scoreboards. With TLS, both relays reach
// Redis over rediss:// on its TLS port, with certificates made for the run. Replicated, Redis
// is a master with two replicas and three redis-sentinel, and both relays reach it through the
// sentinels (redis-sentinel://). The CPU time counted is that of every process of the target.
class BridgeTarget : public ExternalRelayTarget
{
public:
    // program: the service built beside the bench; tls: the relays reach Redis over TLS;
    // replicated: through sentinels, to a master with two replicas.
    BridgeTarget(std::string program, bool tls, bool replicated = false)
        : m_program(std::move(program))
        , m_tls(tls)
        , m_replicated(replicated)
    {}

    std::string name() const override
    {
        return m_replicated ? "venue -> Sentinel, Redis + 2 replicas -> remote"
               : m_tls      ? "venue -> Redis (TLS) -> remote"
                            : "venue -> Redis -> remote";
    }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;
    std::int64_t cpuNs() override;
    std::int64_t pageFaults() override;
    std::vector<pid_t> threadIds() override;
    void close() override;

private:
    // Every process group of the target: the relays, Redis, and with replication its replicas
    // and sentinels.
    std::vector<const ChildProcessGroup *> groups() const;
    // Writes a settings file named name into the folder; its path, or "" when it cannot.
    std::string writeSettings(const char *name, const std::string &settings);
    // Starts the replicas of the master at masterPort and the sentinels; the stream's URL
    // through them, or "" with failure.
    std::string startReplicated(int masterPort, std::string &failure);

    std::string m_program;
    bool m_tls;                       // the relays reach Redis over TLS
    TestCertificates m_certificates;  // the authority and Redis's certificate, with TLS
    QTemporaryDir m_folder;           // settings files, and Redis's folder
    ChildProcessGroup m_redis;        // redis-server
    ChildProcessGroup m_remote;       // the remote relay; m_process is the venue's
    bool m_replicated;                // through sentinels, to a master with two replicas
    ChildProcessGroup m_replicas[2];  // replicated: the master's replicas
    ChildProcessGroup m_sentinels[3]; // replicated: redis-sentinel
};
