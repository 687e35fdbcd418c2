// A scoreboard slot's state moves only along the transitions it allows, in every build: a move
// it refuses is logged as a fault and leaves the slot down with its link closed, never in a
// state that its own code does not expect.

#include "engine/ScoreboardSlot.h"

#include "support/Peers.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <utility>
#include <vector>

namespace {

using State = ScoreboardSlot::State;
using LinkState = ScoreboardSlot::LinkState;

// Catches the critical lines that Qt's log gets while it exists.
class CriticalLines
{
public:
    CriticalLines()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &, const QString &text) {
                if (type == QtCriticalMsg) {
                    s_lines.append(text);
                }
            });
    }
    ~CriticalLines() { qInstallMessageHandler(m_previous); }
    CriticalLines(const CriticalLines &) = delete;
    CriticalLines &operator=(const CriticalLines &) = delete;

    // The lines caught since the last call.
    QStringList take() { return std::exchange(s_lines, {}); }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

class ScoreboardSlotTest : public ::testing::Test
{
protected:
    PacketJournal journal;
    RelayTimes times;
    CriticalLines critical;
};

// Moves that only a link may make, asked of a slot that has none: each is refused, named in
// the log, and the slot is down.
TEST_F(ScoreboardSlotTest, RefusedMoveIsLoggedAndLeavesTheSlotDown)
{
    const struct
    {
        State to;
        const char *line;
    } cases[] = {
        {State::Replaying,
         "scoreboard 3: refused move from unused to replaying; its link is closed"},
        {State::Live, "scoreboard 3: refused move from unused to live; its link is closed"},
        {State::Waiting, "scoreboard 3: refused move from unused to waiting; its link is closed"},
        {State::Down, "scoreboard 3: refused move from unused to down; its link is closed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ScoreboardSlot slot(2, journal, times);
        EXPECT_FALSE(slot.moveTo(c.to));
        EXPECT_EQ(critical.take(), QStringList{QString::fromUtf8(c.line)});
        EXPECT_EQ(slot.state(), State::Down);
        EXPECT_EQ(slot.figures().state, State::Down);
        EXPECT_EQ(slot.linkState(), LinkState::None);
    }
}

// A live slot asked for a move it never makes closes its link at once, schedules no try even
// where every failure is tried again, tells the window, and can be linked again after.
TEST_F(ScoreboardSlotTest, RefusedMoveOfALiveSlotClosesItsLink)
{
    ASSERT_TRUE(journal.JournalAppend("before", 6));
    ScoreboardPeer scoreboard;
    ScoreboardSlot slot(0, journal, times);
    slot.setRelink(ScoreboardSlot::Relink::Always);
    std::vector<LinkState> shown;
    QObject::connect(&slot, &ScoreboardSlot::linkStateChanged, &slot,
                     [&](LinkState state) { shown.push_back(state); });
    slot.link(QStringLiteral("127.0.0.1"), scoreboard.port());
    ASSERT_TRUE(waitFor([&] { return slot.state() == State::Live; }));
    ASSERT_TRUE(waitFor([&] { return scoreboard.received() == "before"; }));
    shown.clear();

    EXPECT_FALSE(slot.moveTo(State::Connecting));
    EXPECT_EQ(critical.take(),
              QStringList{QStringLiteral(
                  "scoreboard 1: refused move from live to connecting; its link is closed")});
    EXPECT_EQ(slot.state(), State::Down);
    EXPECT_EQ(slot.linkDescriptor(), -1);
    EXPECT_FALSE(slot.isRelinkPending());
    EXPECT_EQ(shown, std::vector<LinkState>{LinkState::None});
    EXPECT_TRUE(waitFor([&] { return scoreboard.closedByRelay(); }));

    slot.link(QStringLiteral("127.0.0.1"), scoreboard.port());
    EXPECT_TRUE(waitFor([&] { return slot.state() == State::Live; }));
    EXPECT_TRUE(waitFor(
        [&] { return scoreboard.connections() == 2 && scoreboard.received() == "before"; }));
    EXPECT_TRUE(critical.take().isEmpty());
}

} // namespace
