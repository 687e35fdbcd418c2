// Readers of the journal, each at its own place.

#include "journal/JournalCursor.h"
#include "journal/PacketJournal.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <sys/uio.h>

#include <string>
#include <vector>

namespace {

class Journal : public PacketJournal
{
public:
    void append(const std::string &bytes)
    {
        ASSERT_TRUE(JournalAppend(bytes.data(), static_cast<int>(bytes.size())));
    }
};

// Takes everything the cursor offers, at most step bytes at a time, as partial sends would.
std::string takeAll(JournalCursor &cursor, std::size_t step = SIZE_MAX, int maxSlices = 4)
{
    std::string taken;
    iovec slices[16];
    while (const int count = cursor.gather(slices, maxSlices)) {
        std::size_t offered = 0;
        for (int k = 0; k < count && offered < step; ++k) {
            const std::size_t piece = std::min(slices[k].iov_len, step - offered);
            taken.append(static_cast<const char *>(slices[k].iov_base), piece);
            offered += piece;
        }
        cursor.advance(offered);
    }
    return taken;
}

TEST(JournalCursor, TakesEveryByteOnceInOrderWhateverTheStep)
{
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{4095},
                                   std::size_t{4096}, std::size_t{4097}, SIZE_MAX}) {
        SCOPED_TRACE(step);
        Journal journal;
        JournalCursor cursor(journal.currentRun());
        EXPECT_TRUE(cursor.caughtUp());
        std::string expected;
        for (unsigned k = 0; k < 7; ++k) {
            const std::string chunk = patternBytes(k == 3 ? 1 : 4096, k);
            journal.append(chunk);
            expected += chunk;
        }
        EXPECT_FALSE(cursor.caughtUp());
        EXPECT_EQ(takeAll(cursor, step), expected);
        EXPECT_TRUE(cursor.caughtUp());
        EXPECT_EQ(cursor.chunksTaken(), 7);
        EXPECT_EQ(cursor.bytesTaken(), static_cast<std::int64_t>(expected.size()));
    }
}

// A reader that has caught up goes on with chunks appended later; one that is behind at a
// clear finishes the old run, then reads the new one: no hole, nothing twice.
TEST(JournalCursor, FollowsAppendsAndGoesOnPastAClear)
{
    Journal journal;
    JournalCursor behind(journal.currentRun());
    journal.append("old-1,");
    JournalCursor caughtUp(journal.currentRun());
    EXPECT_EQ(takeAll(caughtUp), "old-1,");
    journal.append("old-2,");
    EXPECT_EQ(takeAll(caughtUp), "old-2,");
    EXPECT_EQ(takeAll(behind, 2), "old-1,old-2,");
    journal.append("old-3,");

    journal.JournalClear();
    journal.JournalClear(); // an empty run between two clears is crossed too
    journal.append("new-1");
    EXPECT_EQ(takeAll(behind, 5), "old-3,new-1");
    EXPECT_EQ(takeAll(caughtUp), "old-3,new-1");
    EXPECT_EQ(behind.chunksTaken(), 1) << "counted from the run it reads now";

    JournalCursor drain(journal.currentRun());
    drain.stayInRun();
    journal.append("new-2");
    journal.JournalClear();
    journal.append("after the stop");
    EXPECT_EQ(takeAll(drain), "new-1new-2");
    EXPECT_TRUE(drain.caughtUp());
}

TEST(JournalCursor, GathersNoMoreSlicesThanAsked)
{
    Journal journal;
    JournalCursor cursor(journal.currentRun());
    for (char c = 'a'; c <= 'j'; ++c) {
        journal.append(std::string(1, c));
    }
    iovec slices[16];
    EXPECT_EQ(cursor.gather(slices, 3), 3);
    EXPECT_EQ(cursor.gather(slices, 16), 10);
    EXPECT_EQ(takeAll(cursor, SIZE_MAX, 1), "abcdefghij");
}

} // namespace
