#include "journal/JournalBlockPool.h"
#include "journal/JournalArena.h"
#include "journal/PacketJournal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = JournalBlock::kStandardBytes;

// A pool whose system has no memory left: every block it would map fails.
class ExhaustedPool : public JournalBlockPool
{
protected:
    JournalBlock mapBlock(std::size_t) override { return JournalBlock(); }
};

TEST(JournalBlockPool, BlockGivenBackIsTheNextTaken)
{
    JournalBlockPool pool;
    JournalBlock first = pool.take(kBlock);
    ASSERT_TRUE(first.isMapped());
    char *const base = first.base();
    std::memset(base, 'x', kBlock);
    pool.giveBack(std::move(first));
    EXPECT_EQ(pool.spareCount(), 1u);

    const JournalBlock again = pool.take(kBlock);
    EXPECT_EQ(again.base(), base);
    EXPECT_EQ(again.size(), kBlock);
    EXPECT_EQ(pool.spareCount(), 0u);
    EXPECT_NE(pool.take(kBlock).base(), base) << "with no spare left, a new block is mapped";
}

TEST(JournalBlockPool, KeepsNoMoreThanItsBoundNorOddSizes)
{
    JournalBlockPool pool;
    pool.setBound(2 * kBlock);
    for (int k = 0; k < 3; ++k) {
        pool.giveBack(JournalBlock(kBlock));
    }
    EXPECT_EQ(pool.spareCount(), 2u);
    pool.giveBack(JournalBlock(2 * kBlock));
    pool.giveBack(JournalBlock());
    EXPECT_EQ(pool.spareCount(), 2u) << "a large block or no block at all is not kept";

    struct Case
    {
        std::size_t bound;
        std::size_t kept;
    };
    for (const Case c : {Case{kBlock + 1, 2}, Case{kBlock, 1}, Case{1, 1}, Case{0, 0}}) {
        pool.setBound(c.bound);
        EXPECT_EQ(pool.spareCount(), c.kept) << "bound " << c.bound;
    }
    pool.giveBack(JournalBlock(kBlock));
    EXPECT_EQ(pool.spareCount(), 0u);

    JournalBlockPool unbounded;
    for (std::size_t k = 0; k < JournalBlockPool::kDefaultBoundBytes / kBlock + 2; ++k) {
        unbounded.giveBack(JournalBlock(kBlock));
    }
    EXPECT_EQ(unbounded.spareCount(), JournalBlockPool::kDefaultBoundBytes / kBlock);
}

// A failure to map is reported as before, by the pool and by an arena that draws on it; a
// spare block still serves meanwhile, and a block too large for the pool is never a spare.
TEST(JournalBlockPool, FailureToMapIsReportedAndSparesStillServe)
{
    auto pool = std::make_shared<ExhaustedPool>();
    EXPECT_FALSE(pool->take(kBlock).isMapped());
    {
        JournalArena arena(pool);
        EXPECT_FALSE(arena.prepare());
        EXPECT_EQ(arena.allocate(100, 8), nullptr);
    }
    pool->giveBack(JournalBlock(kBlock));
    JournalArena arena(pool);
    EXPECT_NE(arena.allocate(100, 8), nullptr) << "the spare block";
    EXPECT_EQ(arena.allocate(kBlock, 8), nullptr) << "no room left in it, and none to map";
    EXPECT_EQ(arena.allocate(2 * kBlock, 8), nullptr);
}

TEST(JournalBlockPool, ArenaGivesItsBlocksBackWhenItGoes)
{
    auto pool = std::make_shared<JournalBlockPool>();
    pool->setBound(8 * kBlock);
    std::vector<void *> firstRun;
    {
        JournalArena arena(pool);
        for (int k = 0; k < 3; ++k) {
            firstRun.push_back(arena.allocate(kBlock, 8)); // a block each
        }
        arena.allocate(3 * kBlock, 8); // too large to be kept
    }
    EXPECT_EQ(pool->spareCount(), 3u);
    JournalArena next(pool);
    EXPECT_EQ(next.allocate(kBlock, 8), firstRun.back()) << "the last given back comes first";
    EXPECT_EQ(pool->spareCount(), 2u);
}

bool append(PacketJournal &journal, const std::string &bytes)
{
    return journal.JournalAppend(bytes.data(), static_cast<int>(bytes.size()));
}

// A clear's run goes to the next run's chunks once no reader holds it, and not before: a
// reader behind still gets its bytes as they were.
TEST(JournalBlockPool, JournalReusesARunsMemoryOnlyOnceItsReadersLeft)
{
    PacketJournal journal;
    ASSERT_TRUE(append(journal, "first run"));
    const char *const firstBytes = journal.currentRun()->sentinel.next->data;

    auto held = std::make_unique<std::shared_ptr<JournalRun>>(journal.currentRun());
    journal.JournalClear();
    ASSERT_TRUE(append(journal, "second run"));
    const char *const secondBytes = journal.currentRun()->sentinel.next->data;
    EXPECT_NE(secondBytes, firstBytes);
    EXPECT_EQ(std::string(firstBytes, 9), "first run");

    held.reset();
    journal.JournalClear();
    ASSERT_TRUE(append(journal, "third run"));
    EXPECT_EQ(journal.currentRun()->sentinel.next->data, secondBytes)
        << "the block of the run just ended, its readers gone";
}

// Waits until condition holds, for at most ten seconds.
bool eventually(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Once asked, the pool's own thread makes one block ready ahead, and another after each take
// that leaves none: a take then finds memory mapped and present even where the engine's thread
// could map none itself. Never more than one is made ahead, and none while a spare is kept.
TEST(JournalBlockPool, MakesOneBlockReadyAheadOfEachTake)
{
    ExhaustedPool pool;
    pool.prepareAhead();
    ASSERT_TRUE(eventually([&] { return pool.hasBlockAhead(); }));
    JournalBlock first = pool.take(kBlock);
    ASSERT_TRUE(first.isMapped()) << "the block made ahead";
    std::memset(first.base(), 'x', kBlock);
    ASSERT_TRUE(eventually([&] { return pool.hasBlockAhead(); })) << "the next one";
    JournalBlock second = pool.take(kBlock);
    ASSERT_TRUE(second.isMapped());
    EXPECT_NE(second.base(), first.base());
    ASSERT_TRUE(eventually([&] { return pool.hasBlockAhead(); }));
    EXPECT_EQ(pool.spareCount(), 0u);

    pool.giveBack(std::move(first));
    pool.giveBack(std::move(second));
    EXPECT_EQ(pool.take(kBlock).isMapped(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool.spareCount(), 1u) << "a spare is kept: nothing more is made";
    EXPECT_TRUE(pool.hasBlockAhead());
}

// While deferred, a take that leaves no block ahead lets the thread sleep on; the block is
// made once the deferral ends, and takes after it ask at once again.
TEST(JournalBlockPool, DeferredTakeHasItsNextBlockMadeOnceTheDeferralEnds)
{
    ExhaustedPool pool;
    pool.prepareAhead();
    ASSERT_TRUE(eventually([&] { return pool.hasBlockAhead(); }));
    pool.deferAhead();
    const JournalBlock first = pool.take(kBlock);
    ASSERT_TRUE(first.isMapped());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pool.hasBlockAhead()) << "nothing is made while deferred";

    pool.endDeferral();
    ASSERT_TRUE(eventually([&] { return pool.hasBlockAhead(); }));
    const JournalBlock second = pool.take(kBlock);
    ASSERT_TRUE(second.isMapped());
    EXPECT_TRUE(eventually([&] { return pool.hasBlockAhead(); })) << "asked at once again";
}

// What the pool keeps, spares and the block ahead, goes back to the system once no block has
// been taken or given back for the idle time; a take afterwards has a block made again.
TEST(JournalBlockPool, GivesBackWhatItKeepsOnceIdle)
{
    JournalBlockPool pool;
    pool.setIdleRelease(std::chrono::milliseconds(50));
    pool.giveBack(JournalBlock(kBlock));
    pool.giveBack(JournalBlock(kBlock));
    pool.prepareAhead();
    ASSERT_EQ(pool.spareCount(), 2u);
    EXPECT_TRUE(eventually([&] { return pool.spareCount() == 0 && !pool.hasBlockAhead(); }));

    EXPECT_TRUE(pool.take(kBlock).isMapped());
    EXPECT_TRUE(eventually([&] { return pool.hasBlockAhead(); }));
    EXPECT_TRUE(eventually([&] { return !pool.hasBlockAhead(); })) << "idle again";
}

} // namespace
