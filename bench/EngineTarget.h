#pragma once

#include "Checks.h"
#include "RelayTarget.h"
#include "engine/RelayEngine.h"

// Tresqual's relay engine alone, with no window, on this thread under the bench's
// application, with as many scoreboard slots as it is given; each run links every slot
// through ConnectClient, as an observer of the engine does. Every failure that the engine
// reports is a failure of the run.
class EngineTarget : public RelayTarget
{
public:
    EngineTarget(int slotCount, Checks &checks);

    std::string name() const override;
    // Links one scoreboard per slot, not five.
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    bool adoptSource(std::string &failure) override;
    bool runUntil(const std::function<bool()> &condition,
                  std::chrono::milliseconds deadline) override;
    void runFor(std::chrono::milliseconds duration) override;
    std::int64_t cpuNs() override;
    void close() override { m_engine.Stop(); }

private:
    Checks &m_checks;
    RelayEngine m_engine;
    bool m_initialised = false; // InitNetwork succeeded
    QString m_initError;        // why it failed, when it did
};
