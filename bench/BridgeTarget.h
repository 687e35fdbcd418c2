#pragma once

#include "ReferenceTargets.h"

#include <QTemporaryDir>

#include <string>

// The stream through Redis: a redis-server of its own (no persistence), a venue tresqual-relayd
// that the source connects to and that publishes to a stream, and a remote tresqual-relayd that
// takes its source from that stream and links the five scoreboards. The CPU time counted is the
// three processes'.
class BridgeTarget : public ExternalRelayTarget
{
public:
    // program: the service built beside the bench.
    explicit BridgeTarget(std::string program)
        : m_program(std::move(program))
    {}

    std::string name() const override { return "venue -> Redis -> remote"; }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;
    std::int64_t cpuNs() override { return m_process.cpuNs() + m_redis.cpuNs() + m_remote.cpuNs(); }
    void close() override;

private:
    // Writes a settings file named name into the folder; its path, or "" when it cannot.
    std::string writeSettings(const char *name, const std::string &settings);

    std::string m_program;
    QTemporaryDir m_folder;     // settings files, and Redis's folder
    ChildProcessGroup m_redis;  // redis-server
    ChildProcessGroup m_remote; // the remote relay; m_process is the venue's
};
