#include "journal/PacketJournal.h"
#include "journal/JournalCursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The journal with its counters and allocation open to the test.
class InspectableJournal : public PacketJournal
{
public:
    using PacketJournal::m_nJournalBytes;
    using PacketJournal::m_nJournalCount;
    using PacketJournal::m_pJournalHead;
    using PacketJournal::m_pJournalTail;

    bool failAllocation = false;
    bool failOnce = false;
    bool failReserve = false; // the reserve cannot be made again

    std::vector<std::string> walk() const
    {
        std::vector<std::string> blocks;
        for (const JournalChunk *chunk = m_pJournalHead; chunk; chunk = chunk->next) {
            blocks.emplace_back(chunk->data, static_cast<std::size_t>(chunk->size));
        }
        return blocks;
    }

protected:
    void *allocateChunk(std::size_t bytes) override
    {
        if (failAllocation || std::exchange(failOnce, false)) {
            return nullptr;
        }
        return PacketJournal::allocateChunk(bytes);
    }
    bool mapReserve(JournalArena &reserve) override
    {
        return !failReserve && PacketJournal::mapReserve(reserve);
    }
};

bool append(PacketJournal &journal, const std::string &block)
{
    return journal.JournalAppend(block.data(), static_cast<int>(block.size()));
}

TEST(PacketJournal, StartsEmptyAndAppendsInOrder)
{
    InspectableJournal journal;
    EXPECT_EQ(journal.m_pJournalHead, nullptr);
    EXPECT_EQ(journal.m_pJournalTail, nullptr);
    EXPECT_EQ(journal.m_nJournalCount, 0);
    EXPECT_EQ(journal.m_nJournalBytes, 0);

    const std::string first(3, 'a');
    std::string second(4096, '\0');
    for (std::size_t k = 0; k < second.size(); ++k) {
        second[k] = static_cast<char>(k * 7);
    }
    const std::string third(1, 'z');

    ASSERT_TRUE(append(journal, first));
    EXPECT_EQ(journal.m_pJournalHead, journal.m_pJournalTail);
    EXPECT_EQ(journal.m_nJournalCount, 1);
    EXPECT_EQ(journal.m_nJournalBytes, 3);

    ASSERT_TRUE(append(journal, second));
    ASSERT_TRUE(append(journal, third));
    EXPECT_EQ(journal.m_nJournalCount, 3);
    EXPECT_EQ(journal.m_nJournalBytes, 4100);
    EXPECT_EQ(journal.walk(), (std::vector<std::string>{first, second, third}));
    EXPECT_EQ(journal.m_pJournalTail->next, nullptr);
}

TEST(PacketJournal, AppendDuringWalkIsVisitedByIt)
{
    InspectableJournal journal;
    append(journal, "one");
    append(journal, "two");
    std::vector<std::string> visited;
    for (const JournalChunk *chunk = journal.m_pJournalHead; chunk; chunk = chunk->next) {
        visited.emplace_back(chunk->data, static_cast<std::size_t>(chunk->size));
        if (visited.size() == 1) {
            append(journal, "three");
        }
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"one", "two", "three"}));
}

// The journal's memory comes in blocks of a few MiB: chunks on either side of a block's end,
// odd sizes that leave records unaligned unless rounded, and one chunk larger than a block
// must all keep their own bytes.
TEST(PacketJournal, ChunksSpanningManyBlocksKeepTheirBytes)
{
    InspectableJournal journal;
    std::vector<std::string> blocks;
    for (int k = 0; k < 2000; ++k) {
        const std::size_t length = k == 1000 ? std::size_t{5} << 20 : 4096 - std::size_t(k % 7);
        std::string block(length, '\0');
        for (std::size_t i = 0; i < length; ++i) {
            block[i] = static_cast<char>(i * 31 + std::size_t(k));
        }
        ASSERT_TRUE(append(journal, block));
        blocks.push_back(std::move(block));
    }
    EXPECT_TRUE(journal.walk() == blocks);
}

TEST(PacketJournal, ClearEmptiesAndIsHarmlessTwice)
{
    InspectableJournal journal;
    journal.JournalClear();
    for (int k = 0; k < 1000; ++k) {
        append(journal, "chunk");
    }
    journal.JournalClear();
    journal.JournalClear();
    EXPECT_EQ(journal.m_pJournalHead, nullptr);
    EXPECT_EQ(journal.m_pJournalTail, nullptr);
    EXPECT_EQ(journal.m_nJournalCount, 0);
    EXPECT_EQ(journal.m_nJournalBytes, 0);
    ASSERT_TRUE(append(journal, "again"));
    EXPECT_EQ(journal.walk(), std::vector<std::string>{"again"});
}

// Without memory for a chunk the journal lets go of what it holds (its readers keep what they
// still need) and goes on, incomplete, in a new run; a new run that finds no memory either
// takes the reserve; only when even that is spent is the chunk lost, and not counted.
TEST(PacketJournal, FailedAllocationMakesItIncompleteAndItGoesOn)
{
    InspectableJournal journal;
    append(journal, "kept");
    JournalCursor reader(journal.currentRun());
    journal.failOnce = true;
    ASSERT_TRUE(append(journal, "after"));
    EXPECT_TRUE(journal.isIncomplete());
    EXPECT_EQ(journal.walk(), std::vector<std::string>{"after"});
    EXPECT_EQ(journal.m_nJournalCount, 2);
    EXPECT_EQ(journal.m_nJournalBytes, 9);
    iovec slices[4];
    ASSERT_EQ(reader.gather(slices, 4), 2) << "a reader that was behind still gets both";

    journal.failAllocation = true;
    journal.failReserve = true;
    ASSERT_TRUE(append(journal, "carried")) << "the reserve carries it";
    EXPECT_EQ(journal.walk(), std::vector<std::string>{"carried"});
    ASSERT_EQ(reader.gather(slices, 4), 3) << "and the reader behind goes on into it";
    EXPECT_FALSE(append(journal, "lost")) << "the reserve is spent and cannot be made again";
    EXPECT_EQ(journal.m_nJournalCount, 3);
    EXPECT_EQ(journal.m_nJournalBytes, 16);

    journal.failAllocation = false;
    journal.JournalClear();
    EXPECT_FALSE(journal.isIncomplete()) << "a clear makes it whole again";
}

// A chunk that finds no memory even in a new run, with the reserve spent, leaves the journal
// incomplete: it was not kept, so a reader placed now must not be told that it gets everything
// since the clear.
TEST(PacketJournal, ChunkNotKeptAfterAClearMakesItIncomplete)
{
    InspectableJournal journal;
    journal.JournalClear();
    journal.JournalClear(); // complete again, with nothing in the run
    ASSERT_FALSE(journal.isIncomplete());
    journal.failAllocation = true;
    ASSERT_TRUE(append(journal, "carried")) << "the reserve carries the first chunk";
    EXPECT_FALSE(journal.isIncomplete()) << "nothing was left out";
    journal.failReserve = true;
    journal.JournalClear();
    EXPECT_FALSE(append(journal, "lost"));
    EXPECT_TRUE(journal.isIncomplete());
}

// Clears made while a reader stays far behind chain a run each; letting go of the reader then
// frees the whole chain without nesting a destructor per run.
TEST(PacketJournal, MillionClearsBehindAnOldReaderAreFreedWithoutRecursion)
{
    auto journal = std::make_unique<InspectableJournal>();
    auto reader = std::make_unique<JournalCursor>(journal->currentRun());
    for (int k = 0; k < 1000000; ++k) {
        journal->JournalClear();
    }
    reader.reset();
    ASSERT_TRUE(append(*journal, "after"));
    reader = std::make_unique<JournalCursor>(journal->currentRun());
    for (int k = 0; k < 1000000; ++k) {
        journal->JournalClear();
    }
    journal.reset(); // the reader now holds the chain alone
    reader.reset();
    SUCCEED();
}

// A reader that has taken all of its run moves on into the newest run when asked, so that
// the runs before can go while the new one is still empty; it still gets what comes next.
TEST(PacketJournal, ReaderThatFinishedItsRunLeavesIt)
{
    InspectableJournal journal;
    append(journal, "old");
    JournalCursor reader(journal.currentRun());
    iovec slices[4];
    ASSERT_EQ(reader.gather(slices, 4), 1);
    reader.advance(3);
    const std::weak_ptr<JournalRun> oldRun = journal.currentRun();
    journal.JournalClear();
    journal.JournalClear();
    reader.leaveFinishedRuns();
    EXPECT_TRUE(oldRun.expired());
    append(journal, "new");
    ASSERT_EQ(reader.gather(slices, 4), 1);
    EXPECT_EQ(std::string(static_cast<const char *>(slices[0].iov_base), slices[0].iov_len), "new");
}

// A limited journal that would pass its limit goes on in a new run: it keeps what came
// since, counts everything, and a new reader starts at its tail.
TEST(PacketJournal, LimitKeepsOnlyWhatCameSinceAndCountsEverything)
{
    InspectableJournal journal;
    journal.setLimit(10);
    append(journal, "12345");
    append(journal, "67890");
    EXPECT_FALSE(journal.isIncomplete());
    const std::int64_t before = journal.endOffset();
    append(journal, "abc");
    EXPECT_TRUE(journal.isIncomplete());
    EXPECT_EQ(journal.walk(), std::vector<std::string>{"abc"});
    EXPECT_EQ(journal.m_nJournalCount, 3);
    EXPECT_EQ(journal.m_nJournalBytes, 13);
    EXPECT_EQ(journal.endOffset(), before + 3);

    JournalCursor late = journal.cursorForNewReader();
    iovec slices[4];
    EXPECT_EQ(late.gather(slices, 4), 0) << "the live stream only, from the next chunk";
    EXPECT_EQ(late.position(), journal.endOffset());
    append(journal, "live");
    ASSERT_EQ(late.gather(slices, 4), 1);
    EXPECT_EQ(std::string(static_cast<const char *>(slices[0].iov_base), slices[0].iov_len),
              "live");
}

TEST(PacketJournal, CountersGoPastThirtyTwoBits)
{
    InspectableJournal journal;
    journal.m_nJournalCount = std::numeric_limits<std::int32_t>::max();
    journal.m_nJournalBytes = std::numeric_limits<std::int32_t>::max() - 1;
    ASSERT_TRUE(append(journal, std::string(4096, 'x')));
    EXPECT_EQ(journal.m_nJournalCount, std::int64_t{2147483648});
    EXPECT_EQ(journal.m_nJournalBytes, std::int64_t{2147483646} + 4096);
    journal.JournalClear();
    EXPECT_EQ(journal.m_nJournalBytes, 0);
}

} // namespace
