#pragma once

#include "journal/JournalBlock.h"
#include "journal/JournalBlockSpace.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// The journal's blocks of the standard size that no run uses any more, kept mapped and
// present for the next run instead of given back to the system: a run that reuses them
// stores its chunks with a copy alone, without the page faults or the zeroing that fresh
// memory costs. It keeps at most its bound; a block beyond it is unmapped. Once asked to
// (prepareAhead), it also keeps one block ready ahead, mapped and made present by a thread of
// its own, so that the run that takes its last spare does not wait for the next block's pages;
// and what it keeps goes back to the system once no block has been taken or given back for a
// while (setIdleRelease), so that an idle program returns to its resting size. Shared by a
// journal and its runs, which may outlive it. Engine thread only, except where it says so.
class JournalBlockPool
{
public:
    // What the pool keeps when it is told nothing else: a few blocks.
    static constexpr std::size_t kDefaultBoundBytes = 4 * JournalBlock::kStandardBytes;
    // How long what it keeps stays without a take or a give-back, unless told otherwise.
    static constexpr std::chrono::milliseconds kDefaultIdleRelease = std::chrono::minutes(10);

    JournalBlockPool() = default;
    JournalBlockPool(const JournalBlockPool &) = delete;
    JournalBlockPool &operator=(const JournalBlockPool &) = delete;
    // Ends the preparing thread, if one runs, before the blocks go.
    virtual ~JournalBlockPool();

    // Keeps at most bytes of blocks from now on (a part of a block counts as a whole one);
    // the spare blocks beyond that are unmapped at once.
    void setBound(std::size_t bytes);
    // A block of size bytes: a spare one when size is the standard size and one is kept, or the
    // one ready ahead (waiting for it if it is being made), otherwise one mapped now. Unmapped
    // when the system has no memory for it.
    JournalBlock take(std::size_t size);
    // Keeps block for the next take when it is of the standard size and the bound allows it;
    // unmaps it otherwise.
    void giveBack(JournalBlock block);
    // The blocks kept for reuse, the one ready ahead not counted.
    std::size_t spareCount() const;
    // Whether a block is ready ahead now.
    bool hasBlockAhead() const;

    // Has a block of the standard size made ready ahead by the pool's thread unless a spare or
    // one ready is kept, and does so again after each take that leaves none, from now on.
    void prepareAhead();
    // From now on a take that asks for the next block ahead lets the thread sleep on until
    // endDeferral(): the block is made once the taker's urgent work (a run's first bytes, which
    // are sent while the thread would be filling pages) is done.
    void deferAhead();
    // Wakes the thread for what a take asked meanwhile; takes ask at once again.
    void endDeferral();
    // What it keeps goes back to the system once idle long without a take or a give-back.
    void setIdleRelease(std::chrono::milliseconds idle);

protected:
    // Maps a new block of size bytes on the engine's thread. Tests replace it.
    virtual JournalBlock mapBlock(std::size_t size) { return JournalBlock(size); }

private:
    using Clock = std::chrono::steady_clock;

    // The preparing thread: makes the block ahead when asked, and gives back what is kept once
    // idle; until told to stop.
    void runPreparer();
    // Asks for a block ahead when none is kept; m_mutex held. True when it asked: the thread is
    // then to be woken (m_changed).
    bool requestAheadLocked();

    mutable std::mutex m_mutex;         // guards everything below
    std::condition_variable m_changed;  // a request, a block made, a use, or the stop
    std::vector<JournalBlock> m_spares; // the most recently given back last
    std::size_t m_boundBlocks = kDefaultBoundBytes / JournalBlock::kStandardBytes;
    JournalBlock m_ahead;          // the block ready ahead; unmapped while none is
    bool m_aheadWanted = false;    // the thread is to make m_ahead
    bool m_aheadBeingMade = false; // the thread is making it now
    bool m_keepAhead = false;      // prepareAhead was called: each take asks for the next
    bool m_bDeferAhead = false;    // a take's ask waits for endDeferral to wake the thread
    bool m_stop = false;           // the thread is to end
    Clock::time_point m_lastUse = Clock::now(); // the latest take or give-back
    std::chrono::milliseconds m_idleRelease = kDefaultIdleRelease;
    JournalBlockSpace m_space; // where the blocks ahead are cut from; the preparing thread's
    std::thread m_preparer;    // runs runPreparer from the first prepareAhead on
};
