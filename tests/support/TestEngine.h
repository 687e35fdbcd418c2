#pragma once

#include "engine/RelayEngine.h"
#include "net/SocketOps.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A journal whose allocations fail when a test says so, as they would without memory.
class TestJournal : public PacketJournal
{
public:
    // The next allocations of journal memory fail.
    int failAllocations = 0;
    // The reserve, once spent, cannot be made again.
    bool failReserve = false;

    // Counts as if count chunks of bytes in all had been received since the last clear.
    void presetCounters(std::int64_t count, std::int64_t bytes)
    {
        m_nJournalCount = count;
        m_nJournalBytes = bytes;
    }

protected:
    void *allocateChunk(std::size_t bytes) override
    {
        if (failAllocations > 0) {
            --failAllocations;
            return nullptr;
        }
        return PacketJournal::allocateChunk(bytes);
    }
    bool mapReserve(JournalArena &reserve) override
    {
        return !failReserve && PacketJournal::mapReserve(reserve);
    }
};

// The real engine, keeping its bytes in a TestJournal, with its parts (the core, the TCP source
// and the listener) given to tests, which drive them through the parts' own interfaces.
// Everything else a test does goes through the engine's own interface.
class TestEngine : public RelayEngine
{
public:
    explicit TestEngine(int slotCount = kClientCount)
        : TestEngine(slotCount, new TestJournal)
    {}

    // The journal, for a test to fill or to make fail.
    TestJournal &testJournal() const { return *m_testJournal; }

    // The relay's parts, for a test to drive and observe through their own interfaces.
    RelayCore &core() { return RelayEngine::core(); }
    TcpSource &source() { return RelayEngine::source(); }
    SourceListener &listener() { return RelayEngine::listener(); }

    // Stops the source's data notifications, so that the test makes each receive burst itself
    // (ReceiveAndForward). Call it once a source is accepted.
    void holdReceives() { source().setReceiveWatch(false); }

    // Gives up connects and stalled links after timeout instead of the program's own times.
    void setLinkTimeouts(std::chrono::milliseconds timeout)
    {
        RelayTimes times = this->times();
        times.connectTimeout = timeout;
        times.stallTimeout = timeout;
        setTimes(times);
    }
    // Closes links that drain after a Stop after timeout instead of the program's 5 s.
    void setDrainTimeout(std::chrono::milliseconds timeout)
    {
        RelayTimes times = this->times();
        times.drainTimeout = timeout;
        setTimes(times);
    }
    // Tries failed links again after delay instead of the program's 5 s.
    void setRelinkDelay(std::chrono::milliseconds delay)
    {
        RelayTimes times = this->times();
        times.relinkDelay = delay;
        setTimes(times);
    }
    // The relay reads the time from clock, and clock fires its timers, from now on.
    void setClock(EngineClock &clock)
    {
        RelayTimes times = this->times();
        times.clock = &clock;
        setTimes(times);
    }
    using RelayEngine::setTimes;

    // The port of the source's end of its connection (the peer's local port); 0 without one.
    int sourcePeerPort();
    // Bytes waiting unread in the source's socket.
    int sourceBytesWaiting();
    // The sizes of the journal's chunks, and all that it holds, oldest first.
    std::vector<int> chunkSizes() const;
    std::string journalContents() const;

private:
    // journal: handed over to the engine at once.
    TestEngine(int slotCount, TestJournal *journal)
        : RelayEngine(slotCount, nullptr, std::unique_ptr<PacketJournal>(journal))
        , m_testJournal(journal)
    {}

    TestJournal *m_testJournal; // owned by the engine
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
