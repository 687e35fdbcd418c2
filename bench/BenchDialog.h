#pragma once

#include "ui/CTresqualDlg.h"

#include <QTimer>

#include <chrono>
#include <cstdint>

// The relay engine with what the bench looks at open to it.
class BenchEngine : public RelayEngine
{
public:
    // The relay's end of the source connection; -1 without one.
    int sourceDescriptor() { return source().descriptor(); }
    using RelayEngine::setTimes;
};

// The real window, opened as DoModal opens it but without a modal loop of its own, so that
// the bench runs the event loop itself and drives the window through its controls as an
// operator would. While asked to, it notes the longest gap between two ticks of a timer of
// the window's period on the window's thread: how long the window could not have been
// updated. (The window's own tick pauses while nothing changes, so its gaps say nothing.)
class BenchDialog : public CTresqualDlg
{
public:
    BenchDialog();
    ~BenchDialog() override { OnDestroy(); }

    void open();

    // The port that the listener was given.
    int serverPort() const { return m_pEngine->listeningPort(); }
    bool hasSource() const { return m_pEngine->isSourceConnected(); }
    // The relay's end of the source connection; for pacing the source in the memory runs.
    int sourceDescriptor() const { return engine().sourceDescriptor(); }
    bool isRunning() const { return m_pEngine->isRunning(); }
    const JournalChunk *journalHead() const { return m_pEngine->journal().head(); }
    // Gives a scoreboard that takes nothing timeout before the relay gives its link up.
    void setStallTimeout(std::chrono::milliseconds timeout)
    {
        RelayTimes times = engine().times();
        times.stallTimeout = timeout;
        engine().setTimes(times);
    }
    std::int64_t journalCount() const { return m_pEngine->journalCount(); }
    std::int64_t journalBytes() const { return m_pEngine->journalBytes(); }
    RelayEngine::LinkState linkState(int i) const { return m_pEngine->linkState(i); }

    // Starts noting tick gaps, from now on.
    void startTickGapWatch();
    // Stops noting them: the longest gap since startTickGapWatch, in nanoseconds.
    std::int64_t stopTickGapWatch();

    using CTresqualDlg::m_btnStartStop;
    using CTresqualDlg::m_chkConnect;
    using CTresqualDlg::m_editClientPort;
    using CTresqualDlg::m_editClientStatus;
    using CTresqualDlg::m_editServerPort;
    using CTresqualDlg::m_ipClient;
    using CTresqualDlg::m_staticServerStatus;

protected:
    BenchEngine &engine() const { return static_cast<BenchEngine &>(*m_pEngine); }

private:
    QTimer m_tickGapWatch;               // ticks at the window's period while watching
    std::int64_t m_lastTickNs = 0;       // when the latest tick of the watch came
    std::int64_t m_longestTickGapNs = 0; // the longest gap since startTickGapWatch
};
