#pragma once

#include "Checks.h"
#include "InProcessTarget.h"
#include "engine/RelayEngine.h"

// Tresqual's relay engine alone, with no window, on this thread under the bench's
// application, with as many scoreboard slots as it is given; each run links every slot
// through ConnectClient, as an observer of the engine does. Every failure that the engine
// reports is a failure of the run.
class EngineTarget : public InProcessTarget
{
public:
    EngineTarget(int slotCount, Checks &checks);

    std::string name() const override;
    // Links one scoreboard per slot, not five.
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    void close() override { m_engine.Stop(); }

protected:
    bool hasSource() const override { return m_engine.isSourceConnected(); }

private:
    Checks &m_checks;
    RelayEngine m_engine;
    bool m_initialised = false; // InitNetwork succeeded
    QString m_initError;        // why it failed, when it did
};
