#pragma once

#include "ReferenceTargets.h"
#include "bridge/TestCertificates.h"

#include <QTemporaryDir>

#include <string>

// The stream through Redis: a redis-server of its own (no persistence), a venue tresqual-relayd
// that the source connects to and that publishes to a stream, and a remote tresqual-relayd that
// takes its source from that stream and links the five scoreboards. With TLS, both relays reach
// Redis over rediss:// on its TLS port, with certificates made for the run. The CPU time counted
// is the three processes'.
class BridgeTarget : public ExternalRelayTarget
{
public:
    // program: the service built beside the bench; tls: the relays reach Redis over TLS.
    BridgeTarget(std::string program, bool tls)
        : m_program(std::move(program))
        , m_tls(tls)
    {}

    std::string name() const override
    {
        return m_tls ? "venue -> Redis (TLS) -> remote" : "venue -> Redis -> remote";
    }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;
    std::int64_t cpuNs() override { return m_process.cpuNs() + m_redis.cpuNs() + m_remote.cpuNs(); }
    void close() override;

private:
    // Writes a settings file named name into the folder; its path, or "" when it cannot.
    std::string writeSettings(const char *name, const std::string &settings);

    std::string m_program;
    bool m_tls;                      // the relays reach Redis over TLS
    TestCertificates m_certificates; // the authority and Redis's certificate, with TLS
    QTemporaryDir m_folder;          // settings files, and Redis's folder
    ChildProcessGroup m_redis;       // redis-server
    ChildProcessGroup m_remote;      // the remote relay; m_process is the venue's
};
