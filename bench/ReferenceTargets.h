#pragma once

#include "ChildProcessGroup.h"
#include "RelayTarget.h"

#include <utility>

// The tools that a Linux user would reach for instead of Tresqual, and the C reference that
// shows the machine's limit, each run as a process group of its own. Only the C reference
// keeps a journal: the tools' scoreboards must be linked before the source sends.

// A relay that runs in processes of its own: the driver only waits while it works.
class ExternalRelayTarget : public RelayTarget
{
public:
    bool runUntil(const std::function<bool()> &condition,
                  std::chrono::milliseconds deadline) override;
    void runFor(std::chrono::milliseconds duration) override;
    std::int64_t cpuNs() override { return m_process.cpuNs(); }
    std::int64_t pageFaults() override { return m_process.pageFaults(); }
    std::vector<pid_t> threadIds() override { return m_process.threadIds(); }
    void close() override { m_process.stop(); }

protected:
    // How long the relay may take to come up, or to take its source.
    static constexpr std::chrono::seconds kSetUpDeadline{10};
    // Waits until the first linkedCount scoreboards of session have their connections and port
    // listens; false once kSetUpDeadline has passed.
    static bool waitUntilUp(const Session &session, int linkedCount, int port);
    // Waits until the relay's process holds count sockets; false once kSetUpDeadline has passed.
    bool waitForSockets(int count);

    ChildProcessGroup m_process; // the relay's process group
};

// ncat --broker: every peer connects to it, the scoreboards first, then the source.
class NcatBrokerTarget : public ExternalRelayTarget
{
public:
    explicit NcatBrokerTarget(int boardCount = 5)
        : m_boardCount(boardCount)
    {}

    std::string name() const override
    {
        return m_boardCount == 5 ? "ncat --broker"
                                 : "ncat --broker, " + std::to_string(m_boardCount) + " clients";
    }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;

private:
    int m_boardCount; // the scoreboards that connect to it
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

// epollfan PORT 127.0.0.1:R1 ... 127.0.0.1:R5, the C reference built at bench start (see
// EpollfanBuild): the source connects to it; it connects to each scoreboard. A scoreboard
// written +127.0.0.1:R is linked late, on SIGUSR1, and first gets the whole journal. With
// EPOLLFAN_HUGE=1 in its environment its journal is advised onto huge pages: the cheapest
// journal memory this machine supplies, the floor that Tresqual is held to.
class EpollfanTarget : public ExternalRelayTarget
{
public:
    // program: the compiled reference; hugePages: run it with EPOLLFAN_HUGE=1.
    explicit EpollfanTarget(std::string program, bool hugePages = false)
        : m_program(std::move(program))
        , m_hugePages(hugePages)
    {}

    std::string name() const override { return m_hugePages ? "epollfan, huge pages" : "epollfan"; }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;

    // As open, but only the first linkedCount scoreboards are linked at the start; the others
    // listen until linkLate.
    bool openLinked(Session &session, Expectation expectation, int linkedCount,
                    std::string &failure);
    // Links every scoreboard left unlinked; their journal replay follows on its own.
    void linkLate();

private:
    std::string m_program;
    bool m_hugePages; // runs with EPOLLFAN_HUGE=1
    int m_port = 0;   // where it listens for the source
};
