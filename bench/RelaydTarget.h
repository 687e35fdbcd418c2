#pragma once

#include "ReferenceTargets.h"

#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

// Tresqual's service, tresqual-relayd, as a process of its own, as the other relays are:
// what the relay costs without the window, and without sharing the bench's process. Its
// settings file, written into a folder of its own, lists the five scoreboards, which it links
// at start. Without its status page; or with it, asked for /metrics once a second from a
// thread of the bench's, as a monitoring system would, to show what serving the figures costs;
// or recording every run to a folder of the bench's, to show what recording costs.
class RelaydTarget : public ExternalRelayTarget
{
public:
    enum class Extra {
        None,
        PolledMetrics, // serve the status page, asked for the metrics every second
        Recording,     // record every run (RecordTo)
    };

    // How its scoreboards reach it: it connects out to each (rows of its settings), or each
    // connects in to its BoardListen port as a pull client.
    enum class Boards { Outgoing, Pull };

    // program: the service built beside the bench.
    explicit RelaydTarget(std::string program, Extra extra = Extra::None)
        : m_program(std::move(program))
        , m_extra(extra)
    {}
    // With boardCount scoreboards (up to the service's 64 rows when Outgoing), no extra.
    RelaydTarget(std::string program, Boards boards, int boardCount)
        : m_program(std::move(program))
        , m_extra(Extra::None)
        , m_boards(boards)
        , m_boardCount(boardCount)
    {}
    ~RelaydTarget() override { stopPolling(); }

    std::string name() const override
    {
        switch (m_extra) {
        case Extra::PolledMetrics:
            return "tresqual-relayd, /metrics polled";
        case Extra::Recording:
            return "tresqual-relayd, recording";
        case Extra::None:
            break;
        }
        if (m_boards == Boards::Pull) {
            return "tresqual-relayd, " + std::to_string(m_boardCount) + " pull clients";
        }
        if (m_boardCount != kDefaultBoardCount) {
            return "tresqual-relayd, " + std::to_string(m_boardCount) + " TCP boards";
        }
        return "tresqual-relayd";
    }
    // What the service has logged since it started (its standard error), while it runs.
    std::string log() const { return m_process.errors(); }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;
    void close() override;

private:
    // Asks for /metrics once a second until told to stop.
    void poll(int port);
    void stopPolling();

    static constexpr int kDefaultBoardCount = 5;

    std::string m_program;
    Extra m_extra;
    Boards m_boards = Boards::Outgoing;
    int m_boardCount = kDefaultBoardCount;
    QTemporaryDir m_settingsFolder;   // holds the settings file of each run, and recordings
    std::atomic<bool> m_stop = false; // the poller is to end
    std::mutex m_requestMutex;        // held by the poller for each request, from connect to close
    std::thread m_poller;             // runs poll() while the target is open
};
