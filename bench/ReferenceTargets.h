#pragma once

#include "ChildProcessGroup.h"
#include "RelayTarget.h"

// The tools that a Linux user would reach for instead of Tresqual, each run as a process
// group of its own. Neither keeps a journal: their scoreboards must be linked before the
// source sends.

// A relay that runs in processes of its own: the driver only waits while it works.
class ExternalRelayTarget : public RelayTarget
{
public:
    bool runUntil(const std::function<bool()> &condition,
                  std::chrono::milliseconds deadline) override;
    void runFor(std::chrono::milliseconds duration) override;
    std::int64_t cpuNs() override { return m_process.cpuNs(); }
    void close() override { m_process.stop(); }

protected:
    ChildProcessGroup m_process; // the relay's process group
};

// ncat --broker: every peer connects to it, the scoreboards first, then the source.
class NcatBrokerTarget : public ExternalRelayTarget
{
public:
    std::string name() const override { return "ncat --broker"; }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;
};

// socat -u TCP-LISTEN:P STDOUT | tee >(socat -u - TCP:R1) ... >(...R4) | socat -u - TCP:R5:
// the source connects to the first socat; one socat per scoreboard connects to it.
class SocatTeeTarget : public ExternalRelayTarget
{
public:
    std::string name() const override { return "socat+tee"; }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;

private:
    int m_port = 0; // the first socat's listening port
};
