#pragma once

#include "BenchDialog.h"
#include "Checks.h"
#include "InProcessTarget.h"

#include <QTimer>

#include <map>

// Tresqual itself: the real window on this thread, driven through its controls. Every
// message box that it shows is a failure of the run; it is answered at once (OK) so that the
// bench goes on.
class TresqualTarget : public InProcessTarget
{
public:
    explicit TresqualTarget(Checks &checks);

    std::string name() const override { return "Tresqual"; }
    bool open(Session &session, Expectation expectation, std::string &failure) override;
    void runFor(std::chrono::milliseconds duration) override;
    void close() override;
    void runStarts() override { m_dialog.startTickGapWatch(); }
    void runEnds() override { m_lastRunTickGapNs = m_dialog.stopTickGapWatch(); }

    // As open, but only the first linkedCount scoreboards have their boxes ticked at Start;
    // the others listen, unlinked. A row that otherPorts names (row to port) points at that
    // port on 127.0.0.1 instead of at its scoreboard, which is made all the same.
    bool openLinked(Session &session, Expectation expectation, int linkedCount,
                    std::string &failure, const std::map<int, int> &otherPorts = {});
    // Ticks or unticks scoreboard i's box as the operator does: with the server running, the
    // link is begun or closed; the connect and the replay go on after this returns.
    void clickConnect(int i);
    BenchDialog &dialog() { return m_dialog; }
    // The longest tick gap between the latest runStarts and runEnds, in nanoseconds.
    std::int64_t lastRunTickGapNs() const { return m_lastRunTickGapNs; }

protected:
    bool hasSource() const override { return m_dialog.hasSource(); }

private:
    void answerBoxes();

    Checks &m_checks;
    BenchDialog m_dialog;
    QTimer m_boxPoller; // answers the window's message boxes, in nested loops too
    std::int64_t m_lastRunTickGapNs = 0;
};
