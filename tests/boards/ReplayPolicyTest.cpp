// How much of the past a board is sent when it links: written as run, live or a number of
// seconds, and placed in the journal by when each chunk arrived; and a slow line that comes back
// late in a match catches up with the present within seconds, not hours.

#include "boards/ReplayPolicy.h"

#include "boards/BoardKinds.h"

#include <gtest/gtest.h>

#include <sys/uio.h>

#include <chrono>
#include <deque>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = PacketJournal::Clock;

// A journal whose chunks arrive when the test says.
class TimedJournal : public PacketJournal
{
public:
    TimedJournal()
    {
        setClock([this] { return m_now; });
    }
    void append(const std::string &bytes, Clock::time_point at)
    {
        m_now = at;
        ASSERT_TRUE(JournalAppend(bytes.data(), static_cast<int>(bytes.size())));
    }

private:
    Clock::time_point m_now;
};

std::string takeAll(JournalCursor &cursor)
{
    std::string taken;
    iovec slice{};
    while (cursor.gather(&slice, 1) == 1) {
        taken.append(static_cast<const char *>(slice.iov_base), slice.iov_len);
        cursor.advance(slice.iov_len);
    }
    return taken;
}

TEST(ReplayPolicy, ReadsWhatIsWrittenAndWritesItBack)
{
    const struct
    {
        const char *written;
        bool read;
        ReplayPolicy policy;
        const char *text;
    } cases[] = {
        {"run", true, ReplayPolicy::run(), "run"},
        {" Live ", true, ReplayPolicy::live(), "live"},
        {"RUN", true, ReplayPolicy::run(), "run"},
        {"10", true, ReplayPolicy::lastSeconds(10), "10"},
        {"0", true, ReplayPolicy::lastSeconds(0), "0"},
        {"86400", true, ReplayPolicy::lastSeconds(86400), "86400"},
        {"86401", false, {}, ""},
        {"-1", false, {}, ""},
        {"+5", false, {}, ""},
        {"5s", false, {}, ""},
        {"1.5", false, {}, ""},
        {"", false, {}, ""},
        {"all", false, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        QString reason;
        const std::optional<ReplayPolicy> read =
            ReplayPolicy::parse(QString::fromUtf8(c.written), reason);
        ASSERT_EQ(read.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(*read, c.policy);
            EXPECT_EQ(read->text(), QString::fromUtf8(c.text));
            EXPECT_TRUE(reason.isEmpty());
        } else {
            EXPECT_EQ(reason, QStringLiteral("neither run (the whole run), live (nothing from "
                                             "before) nor a number of seconds from 0 to 86400"));
        }
    }
}

// Unless its row says, a TCP board gets the whole run, a serial line the last few seconds and a
// UDP destination nothing from before.
TEST(ReplayPolicy, EachKindHasItsDefault)
{
    EXPECT_EQ(BoardKinds::of(QStringLiteral("192.168.1.20")).defaultReplay, ReplayPolicy::run());
    EXPECT_EQ(BoardKinds::of(QStringLiteral("serial:/dev/ttyUSB0")).defaultReplay,
              ReplayPolicy::lastSeconds(5));
    EXPECT_EQ(BoardKinds::of(QStringLiteral("udp:239.1.2.3")).defaultReplay, ReplayPolicy::live());
}

// One chunk a second for ten seconds: each policy begins where it says, at whole chunks.
TEST(ReplayPolicy, BeginsAtTheWholeChunksOfThePastItAsksFor)
{
    TimedJournal journal;
    const Clock::time_point start{1h};
    for (int k = 0; k < 10; ++k) {
        journal.append(std::string(1, static_cast<char>('a' + k)), start + k * 1s);
    }
    const Clock::time_point now = start + 9s + 500ms;
    const struct
    {
        ReplayPolicy policy;
        const char *sent;
    } cases[] = {
        {ReplayPolicy::run(), "abcdefghij"},
        {ReplayPolicy::live(), ""},
        {ReplayPolicy::lastSeconds(0), ""},
        {ReplayPolicy::lastSeconds(1), "j"},   // arrived 0.5 s before
        {ReplayPolicy::lastSeconds(3), "hij"}, // 2.5, 1.5, 0.5 s before
        {ReplayPolicy::lastSeconds(60), "abcdefghij"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.policy.text().toStdString());
        JournalCursor cursor = c.policy.cursorIn(journal, now);
        EXPECT_EQ(takeAll(cursor), c.sent);
        // What arrives after the link follows, whatever came before.
        journal.append("k", now + 1s);
        EXPECT_EQ(takeAll(cursor), "k");
        journal.JournalClear();
        for (int k = 0; k < 10; ++k) {
            journal.append(std::string(1, static_cast<char>('a' + k)), start + k * 1s);
        }
    }
}

// A journal that went on past its limit holds only its current run: the recent past is taken
// from it, and a past older than it gives what it holds.
TEST(ReplayPolicy, RecentPastOfAnIncompleteJournalIsWhatItHolds)
{
    TimedJournal journal;
    journal.setLimit(4);
    const Clock::time_point start{1h};
    for (int k = 0; k < 6; ++k) {
        journal.append(std::string(2, static_cast<char>('a' + k)), start + k * 1s);
    }
    ASSERT_TRUE(journal.isIncomplete());
    JournalCursor recent = ReplayPolicy::lastSeconds(1).cursorIn(journal, start + 5500ms);
    EXPECT_EQ(takeAll(recent), "ff");
    JournalCursor older = ReplayPolicy::lastSeconds(60).cursorIn(journal, start + 5500ms);
    EXPECT_EQ(takeAll(older), "eeff");
    EXPECT_EQ(older.position(), journal.endOffset());
}

// The age of the oldest byte still to be sent, across a partly taken chunk and a clear.
TEST(ReplayPolicy, CursorTellsWhenItsOldestWaitingByteArrived)
{
    TimedJournal journal;
    const Clock::time_point start{1h};
    JournalCursor cursor(journal.currentRun());
    EXPECT_FALSE(cursor.oldestWaitingArrival());
    journal.append("abcd", start);
    journal.append("ef", start + 2s);
    EXPECT_EQ(cursor.oldestWaitingArrival(), start);
    cursor.advance(3);
    EXPECT_EQ(cursor.oldestWaitingArrival(), start);
    cursor.advance(1);
    EXPECT_EQ(cursor.oldestWaitingArrival(), start + 2s);
    cursor.advance(2);
    EXPECT_FALSE(cursor.oldestWaitingArrival());
    journal.JournalClear();
    journal.append("g", start + 5s);
    EXPECT_EQ(cursor.oldestWaitingArrival(), start + 5s);
}

// A 9600 baud board (960 bytes a second) that comes back 45 minutes into a 700 bytes a second
// stream (70-byte frames, 10 a second), with half a second of the line queued ahead of it as
// the serial board keeps it: with a serial board's default it shows the present (a frame less
// than a second old on the wire) within 15 s; with the whole run it is still most of the match
// behind after a minute.
TEST(ReplayPolicy, SlowLineComesBackLateAndShowsThePresentSoon)
{
    const auto catchUp = [](ReplayPolicy policy, Clock::duration watched) {
        TimedJournal journal;
        const Clock::time_point start{1h};
        const auto frame = [](int n) {
            return std::string(70, static_cast<char>('A' + n % 26));
        };
        int frames = 0;
        const auto receive = [&](Clock::time_point now) {
            for (; start + frames * 100ms <= now; ++frames) {
                journal.append(frame(frames), start + frames * 100ms);
            }
        };
        Clock::time_point now = start + 45min;
        receive(now);
        JournalCursor cursor = policy.cursorIn(journal, now);
        // The bytes queued for the line, each with when it arrived.
        std::deque<Clock::time_point> queued;
        const Clock::time_point linked = now;
        for (; now < linked + watched; now += 10ms) {
            receive(now);
            iovec slice{};
            while (queued.size() < 480 && cursor.gather(&slice, 1) == 1) {
                const auto arrived = *cursor.oldestWaitingArrival();
                const std::size_t take = std::min(slice.iov_len, 480 - queued.size());
                queued.insert(queued.end(), take, arrived);
                cursor.advance(take);
            }
            // The line takes 9.6 bytes in 10 ms: 96 in 100 ms.
            const int wire = (now - linked) / 10ms % 10 < 6 ? 10 : 9;
            for (int k = 0; k < wire && !queued.empty(); ++k) {
                queued.pop_front();
            }
            // The next byte to go on the wire, if any waits, is less than a second old.
            const auto next = queued.empty() ? cursor.oldestWaitingArrival() : queued.front();
            if (!next || now - *next < 1s) {
                return now - linked;
            }
        }
        return Clock::duration::max();
    };

    const Clock::duration fromDefault = catchUp(ReplayPolicy::lastSeconds(5), 60s);
    RecordProperty("catchUpMilliseconds",
                   static_cast<int>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(fromDefault).count()));
    EXPECT_LE(fromDefault, 15s);
    EXPECT_GE(fromDefault, 10s) << "5 s of the stream take a while on the line";
    EXPECT_EQ(catchUp(ReplayPolicy::run(), 60s), Clock::duration::max());
    EXPECT_LE(catchUp(ReplayPolicy::live(), 60s), 100ms);
}

} // namespace
