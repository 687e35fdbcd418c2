#pragma once

#include "engine/RelayEngine.h"
#include "net/SocketOps.h"

#include <chrono>
#include <string>
#include <vector>

// The real engine with its members and operations open to tests.
class TestEngine : public RelayEngine
{
public:
    using RelayEngine::RelayEngine;

    // Stops the source's data notifications, so that the test makes each receive burst itself
    // (ReceiveAndForward). Call it once a source is accepted.
    void holdReceives() { m_notifySourceReadable.setEnabled(false); }

    // Gives up connects and stalled links after timeout instead of the program's own times.
    void setLinkTimeouts(std::chrono::milliseconds timeout)
    {
        m_connectTimeout = timeout;
        m_stallTimeout = timeout;
    }

    // Closes links that drain after a Stop after timeout instead of the program's 5 s.
    void setDrainTimeout(std::chrono::milliseconds timeout) { m_drainTimeout = timeout; }

    // The links' deadlines and stall clocks go by clock from now on.
    void setClock(std::function<ScoreboardLink::Clock::time_point()> clock)
    {
        m_clock = std::move(clock);
    }

    // The next allocations of journal memory fail, as they would without memory.
    int failAllocations = 0;
    // The journal's reserve, once spent, cannot be made again.
    bool failReserve = false;

    // Tries failed links again after delay instead of the program's 5 s.
    void setRelinkDelay(std::chrono::milliseconds delay) { m_relinkDelay = delay; }

    // The port of the source's end of its connection (the peer's local port); 0 without one.
    int sourcePeerPort() const;
    // Bytes waiting unread in the source's socket.
    int sourceBytesWaiting() const;
    // The sizes of the journal's chunks, and all that it holds, oldest first.
    std::vector<int> chunkSizes() const;
    std::string journalContents() const;

    using RelayEngine::AcceptWatcherThread;
    using RelayEngine::CloseAllSockets;
    using RelayEngine::CreateServerSocket;
    using RelayEngine::JournalAppend;
    using RelayEngine::JournalClear;
    using RelayEngine::OnSourceAccept;
    using RelayEngine::ReceiveAndForward;

    using RelayEngine::m_bStopWatcher;
    using RelayEngine::m_candidateTimeout;
    using RelayEngine::m_hAcceptEvent;
    using RelayEngine::m_nJournalBytes;
    using RelayEngine::m_nJournalCount;
    using RelayEngine::m_pJournalHead;
    using RelayEngine::m_pJournalTail;
    using RelayEngine::m_sockListen;
    using RelayEngine::m_sockSource;
    using RelayEngine::m_watcherThread;

protected:
    void *allocateChunk(std::size_t bytes) override
    {
        if (failAllocations > 0) {
            --failAllocations;
            return nullptr;
        }
        return RelayEngine::allocateChunk(bytes);
    }
    bool mapReserve(JournalArena &reserve) override
    {
        return !failReserve && RelayEngine::mapReserve(reserve);
    }
};

// Records every failure that an engine reports, in order, as the window would queue them.
class FailureLog
{
public:
    explicit FailureLog(RelayEngine &engine)
    {
        QObject::connect(&engine, &RelayEngine::failed, &m_context,
                         [this](const RelayFailure &failure) { m_failures.push_back(failure); });
    }

    const std::vector<RelayFailure> &failures() const { return m_failures; }

private:
    QObject m_context; // ends the connection with the log
    std::vector<RelayFailure> m_failures;
};
