#include "journal/JournalCursor.h"
#include "journal/PacketJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kChunkBytes = 4096;

// The journal with the chunks of its current run and its allocations open to the test.
class RoomJournal : public PacketJournal
{
public:
    int failAllocations = 0; // the next allocations of chunk memory fail

    std::vector<int> chunkSizes() const
    {
        std::vector<int> sizes;
        for (const JournalChunk *chunk = head(); chunk; chunk = chunk->next) {
            sizes.push_back(chunk->size);
        }
        return sizes;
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
    bool mapReserve(JournalArena &) override { return false; }
};

std::string pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        bytes[k] = static_cast<char>((k * 31 + seed) % 251);
    }
    return bytes;
}

// As a receive would: asks for room for up to most bytes and writes into it as much of bytes
// from offset on as fits, then keeps what it wrote. Returns the bytes kept.
std::size_t receiveInto(PacketJournal &journal, const std::string &bytes, std::size_t offset,
                        std::size_t most, std::size_t written = SIZE_MAX)
{
    iovec slices[256];
    const int count = journal.JournalTailRoom(slices, 256, most, kChunkBytes);
    std::size_t taken = 0;
    for (int k = 0; k < count; ++k) {
        const std::size_t size =
            std::min({slices[k].iov_len, bytes.size() - offset - taken, written - taken});
        std::memcpy(slices[k].iov_base, bytes.data() + offset + taken, size);
        taken += size;
    }
    journal.JournalKeepTail(taken);
    return taken;
}

// What a reader from the start gets: every byte, in order.
std::string readAll(JournalCursor &reader)
{
    std::string got;
    iovec slices[64];
    while (const int count = reader.gather(slices, 64)) {
        std::size_t taken = 0;
        for (int k = 0; k < count; ++k) {
            got.append(static_cast<const char *>(slices[k].iov_base), slices[k].iov_len);
            taken += slices[k].iov_len;
        }
        reader.advance(taken);
    }
    return got;
}

// Bytes received straight into the journal come out to a reader exactly as they went in, in
// chunks of at most a chunk's size, over block ends and run ends alike; a limited run never
// holds more than its limit.
struct RoomCase
{
    const char *name;
    std::int64_t limit;  // of a run; 0 for none
    std::size_t receive; // bytes asked for at each receive
    std::size_t written; // of them written by each receive
    std::size_t total;   // bytes in all
};

class JournalTailRoom : public ::testing::TestWithParam<RoomCase>
{
};

TEST_P(JournalTailRoom, ReaderGetsEveryByteInChunks)
{
    const RoomCase &c = GetParam();
    RoomJournal journal;
    journal.setLimit(c.limit);
    JournalCursor reader(journal.currentRun());
    const std::string bytes = pattern(c.total, 5);
    std::string got;
    std::int64_t chunks = 0;
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::int64_t before = journal.count();
        const std::size_t taken = receiveInto(journal, bytes, offset, c.receive, c.written);
        ASSERT_GT(taken, 0u);
        offset += taken;
        chunks += journal.count() - before;
        for (const int size : journal.chunkSizes()) {
            ASSERT_GE(size, 1);
            ASSERT_LE(size, kChunkBytes);
        }
        if (c.limit > 0) {
            ASSERT_LE(journal.endOffset() - journal.currentRun()->startOffset,
                      std::max<std::int64_t>(c.limit, kChunkBytes));
        }
        got += readAll(reader);
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(journal.count(), chunks);
    EXPECT_EQ(journal.bytes(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(journal.isIncomplete(), c.limit > 0 && c.total > std::size_t(c.limit));
}

INSTANTIATE_TEST_SUITE_P(
    Receives, JournalTailRoom,
    ::testing::Values(RoomCase{"Small", 0, 100, 100, 10000},
                      RoomCase{"PartlyFilled", 0, 1 << 20, 70000, 5u << 20},
                      RoomCase{"Large", 0, 1 << 20, SIZE_MAX, 9u << 20},
                      RoomCase{"LimitOfAMebibyte", 1 << 20, 1 << 20, SIZE_MAX, 3u << 20},
                      RoomCase{"LimitNotOnAChunk", 10000, 65536, 3000, 100000},
                      RoomCase{"LimitBelowAChunk", 1000, 65536, SIZE_MAX, 20000}),
    [](const auto &param) { return std::string(param.param.name); });

// The room that a receive did not fill is the next one's: bytes kept in many small receives
// take as much memory as the same bytes in one.
TEST(JournalTailRoomMemory, UnusedRoomGoesBack)
{
    RoomJournal journal;
    const std::string bytes = pattern(100, 1);
    for (int k = 0; k < 1000; ++k) {
        receiveInto(journal, bytes, 0, 1 << 20);
    }
    const JournalChunk *first = journal.head();
    const JournalChunk *last = first;
    while (last->next) {
        last = last->next;
    }
    // 1000 chunks of 100 bytes with their records, one after another in one block.
    EXPECT_LT(last->data - first->data, 1000 * 160);
    EXPECT_EQ(journal.count(), 1000);
}

// Without memory for a chunk, even in a new run, there is no room and the journal says it is
// incomplete; with memory again it goes on.
TEST(JournalTailRoomMemory, NoMemoryGivesNoRoom)
{
    RoomJournal journal;
    const std::string bytes = pattern(5000, 2);
    ASSERT_EQ(receiveInto(journal, bytes, 0, 5000), 5000u);
    journal.failAllocations = 1000;
    iovec slices[4];
    EXPECT_EQ(journal.JournalTailRoom(slices, 4, 5000, kChunkBytes), 0);
    EXPECT_TRUE(journal.isIncomplete());
    journal.failAllocations = 0;
    EXPECT_EQ(receiveInto(journal, bytes, 0, 5000), 5000u);
    EXPECT_EQ(journal.chunkSizes(), (std::vector<int>{4096, 904}));
}

} // namespace
