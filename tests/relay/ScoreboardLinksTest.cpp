/*
 * Drives the relay's dialog through its check boxes and its Start button, with peers on loopback
 * as source and scoreboards, and checks how links are made, refused, closed and caught up. What
 * the source sends is added to a journal, and ticking a box while the relay runs replays that
 * journal to the new scoreboard from its head. Failures open message boxes inside the click, so
 * whatever answers them must be in place first. Tests that need exact counts hold the normal
 * receives and seed the journal themselves. Slots count from 0 in the code and from 1 in the
 * captions.
 */
#include "relay/RelayFixture.h"

#include <QMessageBox>

#include <atomic>
#include <thread>

namespace {

using ScoreboardLinks = RelayTest;

struct LinkFailure
{
    const char *name;
    const char *address;    // the address in the state when the box is ticked
    bool scoreboardListens; // whether anything listens on the scoreboard's port
    // The whole text of the box, with the system's error number: 22 for an invalid argument, 111
    // for a refused connection.
    const char *text;
};

class LinkFailures : public RelayTest, public ::testing::WithParamInterface<LinkFailure>
{
};

TEST_P(LinkFailures, AreReportedAndUntickTheBox)
{
    ScoreboardPeer scoreboard;
    // Left unticked, so that start() makes no link and the click below does.
    configureScoreboard(1, scoreboard, false);
    start();
    if (!GetParam().scoreboardListens) {
        scoreboard.stopListening();
        // Probes until a connection fails, so that the click cannot find the port still open.
        ASSERT_TRUE(waitFor([&] {
            SourcePeer probe(scoreboard.port());
            return !probe.connected();
        }));
    }
    dialog.m_strClientAddress[1] = QString::fromLatin1(GetParam().address);

    BoxSeen seen;
    QString cellWhileOpen;
    // The box opens inside click(), so its contents are copied while it is up and checked
    // afterwards.
    runAnswering([this] { dialog.m_chkConnect[1]->click(); },
                 [&](const BoxSeen &box) { seen = box; });
    EXPECT_EQ(seen.caption, QStringLiteral("Init client #2"));
    EXPECT_EQ(seen.text, QString::fromLatin1(GetParam().text));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    // A failed link takes the tick back and opens the fields for correction, while the relay
    // itself goes on running.
    EXPECT_FALSE(dialog.m_chkConnect[1]->isChecked());
    EXPECT_FALSE(dialog.m_sockClient[1].isOpen());
    EXPECT_TRUE(dialog.m_ipClient[1]->isEnabled());
    EXPECT_TRUE(dialog.m_editClientPort[1]->isEnabled());
    EXPECT_TRUE(dialog.m_bRunning);
    tick();
    EXPECT_EQ(cell(1), QStringLiteral("None"));
}

INSTANTIATE_TEST_SUITE_P(
    Each, LinkFailures,
    ::testing::Values(LinkFailure{"NotAnAddress", "abc", true, "Wrang IP address!\r\nError = 22."},
                      LinkFailure{"TooFewParts", "127.1", true, "Wrang IP address!\r\nError = 22."},
                      LinkFailure{"Refused", "127.0.0.1", false,
                                  "Can't connect to specified IP & port!\r\nError = 111."}),
    [](const auto &param) { return param.param.name; });

TEST_F(ScoreboardLinks, LateScoreboardGetsEveryByteOnceAndInOrder)
{
    ScoreboardPeer early;
    ScoreboardPeer late;
    configureScoreboard(0, early);
    configureScoreboard(3, late, false);
    start();
    auto source = connectSource();

    // The source streams until told to stop, so that bytes arrive before, during and after
    // the late scoreboard's replay.
    const std::string bytes = patternBytes(32u * 1024 * 1024, 9);
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> sent = 0;
    std::thread sender([&] {
        constexpr std::size_t kPiece = 1000;
        // The 33554 pieces with 50 µs between them last at least 1.6 s, unless the test stops the
        // thread earlier.
        for (std::size_t at = 0; !stop && at + kPiece <= bytes.size(); at += kPiece) {
            source->send(bytes.substr(at, kPiece));
            // Set after the send, so that once the thread is joined it is exactly the length
            // handed to the source.
            sent = at + kPiece;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    // Gives the late scoreboard more than 1 MiB of journal to catch up on.
    ASSERT_TRUE(waitFor([this] { return dialog.m_nJournalBytes > 1024 * 1024; }));
    dialog.m_chkConnect[3]->click();
    EXPECT_TRUE(dialog.m_sockClient[3].isOpen());
    EXPECT_FALSE(dialog.m_ipClient[3]->isEnabled());
    const std::int64_t atLink = dialog.m_nJournalBytes;
    // Another MiB must arrive after the link is made. The result is only kept here, because an
    // assertion that returned before join() would destroy a running thread and end the program.
    const bool moreAfterLink =
        waitFor([&] { return dialog.m_nJournalBytes > atLink + 1024 * 1024; });
    stop = true;
    sender.join();
    ASSERT_TRUE(moreAfterLink);

    const std::string expected = bytes.substr(0, sent);
    ASSERT_TRUE(waitFor([&] {
        return early.receivedSize() == expected.size() && late.receivedSize() == expected.size();
    }));
    EXPECT_TRUE(early.received() == expected);
    EXPECT_TRUE(late.received() == expected);
}

TEST_F(ScoreboardLinks, UntickClosesAndTickAgainReplaysFromTheHead)
{
    ScoreboardPeer scoreboard;
    configureScoreboard(4, scoreboard);
    start();
    auto source = connectSource();
    source->send("first");
    ASSERT_TRUE(waitFor([&] { return scoreboard.received() == "first"; }));

    dialog.m_chkConnect[4]->click();
    EXPECT_FALSE(dialog.m_sockClient[4].isOpen());
    EXPECT_TRUE(dialog.m_ipClient[4]->isEnabled());
    EXPECT_TRUE(
        waitFor([&] { return scoreboard.closedByRelay() && cell(4) == QStringLiteral("None"); }));

    source->send("second");
    // 5 + 6 bytes: the source's data still goes into the journal while no scoreboard is linked.
    ASSERT_TRUE(waitFor([this] { return dialog.m_nJournalBytes == 11; }));
    dialog.m_chkConnect[4]->click();
    EXPECT_TRUE(dialog.m_sockClient[4].isOpen());
    // The second connection gets "first" again, since the replay begins at the head. received()
    // therefore covers the latest connection only; added up it would be "firstfirstsecond".
    ASSERT_TRUE(waitFor(
        [&] { return scoreboard.connections() == 2 && scoreboard.received() == "firstsecond"; }));
    EXPECT_TRUE(waitFor([this] { return cell(4) == QStringLiteral("Run"); }));
}

TEST_F(ScoreboardLinks, TickedWhileStoppedOnlyLocksTheFields)
{
    dialog.m_chkConnect[0]->click();
    EXPECT_FALSE(dialog.m_ipClient[0]->isEnabled());
    EXPECT_FALSE(dialog.m_editClientPort[0]->isEnabled());
    EXPECT_FALSE(dialog.m_sockClient[0].isOpen());
    dialog.m_chkConnect[0]->click();
    EXPECT_TRUE(dialog.m_ipClient[0]->isEnabled());
    EXPECT_TRUE(dialog.m_editClientPort[0]->isEnabled());
}

TEST_F(ScoreboardLinks, ReplayReadsTheSourceBeforeEveryHundredthChunk)
{
    ScoreboardPeer scoreboard;
    configureScoreboard(2, scoreboard, false);
    start();
    auto source = connectSource();
    // With the normal receives held, the source's bytes stay in the socket until the replay reads
    // them itself.
    dialog.holdReceives();
    const std::string waiting = patternBytes(10000, 4);
    source->send(waiting);
    ASSERT_TRUE(waitFor([this] { return sourceBytesWaiting() == 10000; }));
    const std::string journal = seedJournal(250, 10);

    dialog.m_chkConnect[2]->click();
    // Two receives, before chunks 100 and 200, took 4096 bytes each; the replay reached them.
    EXPECT_EQ(chunkSizes().size(), 252u);
    EXPECT_EQ(sourceBytesWaiting(), 10000 - 2 * 4096);
    // What is received during the replay joins the journal behind the seeded chunks, and the
    // replay runs on to that new end: 2500 + 8192 = 10692 bytes.
    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == 2500 + 2 * 4096; }));
    EXPECT_TRUE(scoreboard.received() == journal + waiting.substr(0, 2 * 4096));
}

TEST_F(ScoreboardLinks, SourceEndingDuringReplayLeavesTheNewLinkJoined)
{
    ScoreboardPeer scoreboard;
    configureScoreboard(0, scoreboard, false);
    start();
    auto source = connectSource();
    dialog.holdReceives();
    // With receives held, the close goes unnoticed until the replay reads the source before chunk
    // 100; the 150 seeded chunks reach that point once.
    source->close();
    const std::string journal = seedJournal(150, 10);

    BoxSeen seen;
    runAnswering([this] { dialog.m_chkConnect[0]->click(); },
                 [&seen](const BoxSeen &box) { seen = box; });
    EXPECT_EQ(seen.text, QStringLiteral("ZOLT stopped !!!"));
    EXPECT_FALSE(dialog.m_bRunning);
    EXPECT_FALSE(dialog.m_sockListen.isOpen());
    // The source's end stops the server but not the replay under way: the scoreboard still gets
    // the whole journal, and its fields stay locked.
    EXPECT_TRUE(dialog.m_sockClient[0].isOpen());
    EXPECT_FALSE(dialog.m_ipClient[0]->isEnabled());
    EXPECT_TRUE(dialog.m_ipClient[1]->isEnabled());
    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == journal.size(); }));
    EXPECT_TRUE(scoreboard.received() == journal);
    tick();
    EXPECT_EQ(cell(0), QStringLiteral("Run"));

    // Unticking while stopped keeps the link; the next Start replaces it.
    dialog.m_chkConnect[0]->click();
    EXPECT_TRUE(dialog.m_sockClient[0].isOpen());
    // setChecked() ticks the box without the clicked signal that click() would send.
    dialog.m_chkConnect[0]->setChecked(true);
    start();
    EXPECT_TRUE(waitFor([&] { return scoreboard.connections() == 2; }));
}

TEST_F(ScoreboardLinks, StopInsideStartLetsStartFinish)
{
    ScoreboardPeer refusing;
    ScoreboardPeer accepting;
    configureScoreboard(0, refusing);
    configureScoreboard(1, accepting);
    refusing.stopListening();
    ASSERT_TRUE(waitFor([&] { return !SourcePeer(refusing.port()).connected(); }));

    std::vector<BoxSeen> nested;
    // Runs inside Start, while the first scoreboard's box is open. That box's event loop still
    // serves the source, whose end opens a second box within the first.
    const BoxAnswerer answerer([&](const BoxSeen &) {
        // While the first scoreboard's failure is on screen, a source comes and goes.
        SourcePeer source(serverPort());
        source.send("gone");
        source.close();
        const BoxAnswerer inner;
        waitFor([&inner] { return !inner.seen().empty(); });
        // Copied out because the inner answerer is gone when the callback returns.
        nested = inner.seen();
    });
    // Port 0 lets the system pick a free one, which the callback learns from serverPort().
    dialog.m_editServerPort->setText(QStringLiteral("0"));
    dialog.m_btnStartStop->click();

    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].caption, QStringLiteral("Init client #1"));
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].text, QStringLiteral("ZOLT stopped !!!"));
    // Start carries on after the nested stop: the button and the fields look started, yet the
    // relay is not running and the second scoreboard gets no link although its box is ticked.
    EXPECT_FALSE(dialog.m_bRunning);
    EXPECT_EQ(dialog.m_btnStartStop->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(dialog.m_editServerPort->isEnabled());
    EXPECT_FALSE(dialog.m_sockClient[1].isOpen());
    EXPECT_FALSE(dialog.m_ipClient[1]->isEnabled());
    EXPECT_TRUE(dialog.m_ipClient[0]->isEnabled());

    // The button reads "Stop", but with the relay not running this click starts it.
    dialog.m_btnStartStop->click();
    EXPECT_TRUE(dialog.m_bRunning);
}

TEST_F(ScoreboardLinks, ReplayToAScoreboardThatNeverReadsEndsWithATimeOut)
{
    ScoreboardPeer stalled;
    stalled.setReading(false);
    configureScoreboard(0, stalled, false);
    start();
    dialog.holdReceives();
    // About 82 MB, meant to be far more than the socket buffers take, so that sending comes to a
    // halt.
    seedJournal(20000, 4096);

    BoxSeen seen;
    runAnswering([this] { dialog.m_chkConnect[0]->click(); },
                 [&seen](const BoxSeen &box) { seen = box; });
    EXPECT_EQ(seen.caption, QStringLiteral("Send data to client #1"));
    // 110 is the system's time-out error. The counts that follow depend on how much the buffers
    // took, so only the words around them are checked.
    EXPECT_TRUE(seen.text.startsWith(
        QStringLiteral("Can't send data!\r\nError = 110.\r\n\r\nAlready sent ")))
        << seen.text.toStdString();
    EXPECT_TRUE(seen.text.contains(QStringLiteral(" packets / ")));
    EXPECT_FALSE(dialog.m_chkConnect[0]->isChecked());
    EXPECT_FALSE(dialog.m_sockClient[0].isOpen());
}

} // namespace
