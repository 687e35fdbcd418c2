#pragma once

#include "ReferenceTargets.h"

#include <QTemporaryDir>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

// Tresqual's service, tresqual-relayd, as a process of its own, as the other relays are:
// what the relay costs without the window, and without sharing the bench's process. Its
// settings file, written into a folder of its own, lists the five scoreboards, which it links
// at start. Without its status page; or with it, asked for /metrics once a second from a
// thread of the bench's, as a monitoring system would, to show what serving the figures costs.
class RelaydTarget : public ExternalRelayTarget
{
public:
    // program: the service built beside the bench. pollMetrics: serve the status page and ask
    // it for the metrics every second while the target is open.
    explicit RelaydTarget(std::string program, bool pollMetrics = false)
        : m_program(std::move(program))
        , m_pollMetrics(pollMetrics)
    {}
    ~RelaydTarget() override { stopPolling(); }

    std::string name() const override
    {
        return m_pollMetrics ? "tresqual-relayd, /metrics polled" : "tresqual-relayd";
    }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;
    void close() override;

private:
    // Asks for /metrics once a second until told to stop.
    void poll(int port);
    void stopPolling();

    std::string m_program;
    bool m_pollMetrics;
    QTemporaryDir m_settingsFolder;   // holds the settings file of each run
    std::atomic<bool> m_stop = false; // the poller is to end
    std::thread m_poller;             // runs poll() while the target is open
};
