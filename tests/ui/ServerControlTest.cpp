/*
 * Drives the relay's dialog the way an operator would, with loopback peers playing the source and
 * the scoreboards, and checks what the window shows against what the engine holds. Bytes go from
 * the source through the engine's journal to each linked scoreboard, while a tick copies the state
 * into the status line and the cells. The tests therefore act first and then tick or poll before
 * they read the display. Scoreboards are configured before the start in these tests, and a box
 * that is to be met later has its answerer in place beforehand.
 */
#include "support/RelayFixture.h"
#include "support/RunEventsFor.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMessageBox>
#include <QRegularExpression>

#include <sys/socket.h>

#include <thread>

namespace {

using ServerControl = RelayTest;

// Two tests rely on this text: an untouched server after its first tick, and a failed start that
// must have emptied a filled journal.
const QString kStoppedEmpty = QStringLiteral("Stopped...\r\nPackets: Cnt=0, Size=0");

// Before any tick the status is the bare word, with no packet line. The second line with its zero
// counts comes only with a tick, so the test polls for it.
TEST_F(ServerControl, FirstTickShowsTheStatusOfAStoppedServer)
{
    EXPECT_EQ(status(), QStringLiteral("Stopped..."));
    ASSERT_TRUE(waitFor([this] { return status() == kStoppedEmpty; }));
    for (int i = 0; i < kClientCount; ++i) {
        EXPECT_EQ(cell(i), QStringLiteral("None"));
    }
}

// Only the server port is locked by a start here. Address and port of a scoreboard stay open to
// editing as long as its row is not linked, which the stop test shows from the other side.
TEST_F(ServerControl, StartWithNoBoxTickedLinksNothing)
{
    start();
    EXPECT_EQ(dialog.m_btnStartStop->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(dialog.m_editServerPort->isEnabled());
    for (int i = 0; i < kClientCount; ++i) {
        EXPECT_TRUE(dialog.m_ipClient[i]->isEnabled());
        EXPECT_TRUE(dialog.m_editClientPort[i]->isEnabled());
    }
    tick();
    EXPECT_EQ(status(), QStringLiteral("Running...\r\nPackets: Cnt=0, Size=0"));
    for (int i = 0; i < kClientCount; ++i) {
        EXPECT_EQ(cell(i), QStringLiteral("None"));
    }
}

// An idle window does not tick; whatever changes what it shows wakes the tick: the source's
// data, a link that dies and waits to be linked again, and the operator's unticking of it.
TEST_F(ServerControl, TickPausesWhileNothingChangesAndWakesForEveryChange)
{
    // A timer id of 0 stands for no running timer, since Qt gives no valid timer that id.
    const auto paused = [this] {
        return dialog.m_nPumpTimer == 0;
    };
    ScoreboardPeer scoreboard;
    configureScoreboard(0, scoreboard);
    start();
    auto source = connectSource();
    ASSERT_TRUE(waitFor([this] { return cell(0) == QStringLiteral("Run"); }));
    // The pause has to be reached before each change. Otherwise a tick that was still running
    // could show the change, and the test would pass without any wake-up.
    ASSERT_TRUE(waitFor(paused));

    source->send("abc");
    ASSERT_TRUE(waitFor([this] {
        return status() == QStringLiteral("Running + connected...\r\nPackets: Cnt=1, Size=3");
    }));
    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == 3; }));
    ASSERT_TRUE(waitFor(paused));

    scoreboard.resetConnection();
    // A send may still be taken just after the reset; a later one finds the scoreboard gone.
    ASSERT_TRUE(waitFor([&] {
        // The send sits inside the polled condition, so one more byte goes out on each poll until
        // the engine notices the dead link. How many are sent is therefore not known beforehand.
        source->send("x");
        return engine().isRelinkPending(0);
    }));
    // The expected figures are read from the engine on every poll because the number of "x" sends
    // varies, and some may still be arriving.
    ASSERT_TRUE(waitFor([this] {
        return cell(0) == QStringLiteral("Init") &&
               status() == QStringLiteral("Running + connected...\r\nPackets: Cnt=%1, Size=%2")
                               .arg(engine().journalCount())
                               .arg(engine().journalBytes());
    }));
    // A link that waits to be linked again must not keep the tick alive: the cell stays at "Init"
    // and nothing shown changes.
    ASSERT_TRUE(waitFor(paused));

    // This click unticks the box, and the cell can go from "Init" to "None" only if the click
    // wakes the paused tick.
    dialog.m_chkConnect[0]->click();
    EXPECT_TRUE(waitFor([this] { return cell(0) == QStringLiteral("None"); }));
}

TEST_F(ServerControl, ThreeChunksThenStopKeepTheJournalOnShow)
{
    ScoreboardPeer scoreboard;
    configureScoreboard(0, scoreboard);
    start();
    EXPECT_FALSE(dialog.m_ipClient[0]->isEnabled());
    EXPECT_FALSE(dialog.m_editClientPort[0]->isEnabled());
    auto source = connectSource();
    for (int k = 1; k <= 3; ++k) {
        source->send(std::string(10, static_cast<char>('0' + k)));
        // Each chunk must be in the journal before the next is sent. TCP keeps no message
        // boundaries, so three quick sends of 10 bytes could arrive as one receive and give Cnt=1
        // instead of 3.
        ASSERT_TRUE(waitFor([this, k] { return dialog.engine().journalCount() == k; }));
    }
    ASSERT_TRUE(waitFor([this] {
        return status() == QStringLiteral("Running + connected...\r\nPackets: Cnt=3, Size=30");
    }));
    EXPECT_EQ(cell(0), QStringLiteral("Run"));
    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == 30; }));
    EXPECT_EQ(scoreboard.received(),
              std::string(10, '1') + std::string(10, '2') + std::string(10, '3'));

    // The button, the fields and the engine are checked right after the click, without a tick, as
    // they must change at once. The status line and the cell are read only after the tick below.
    dialog.m_btnStartStop->click();
    EXPECT_FALSE(dialog.engine().isRunning());
    EXPECT_EQ(dialog.m_btnStartStop->text(), QStringLiteral("Start"));
    EXPECT_TRUE(dialog.m_editServerPort->isEnabled());
    EXPECT_TRUE(dialog.m_chkConnect[0]->isChecked());
    for (int i = 0; i < kClientCount; ++i) {
        EXPECT_TRUE(dialog.m_ipClient[i]->isEnabled());
        EXPECT_TRUE(dialog.m_editClientPort[i]->isEnabled());
    }
    tick();
    // A stop keeps the journal, so 3 chunks of 10 bytes still show as Cnt=3, Size=30. It is a new
    // start that empties it.
    EXPECT_EQ(status(), QStringLiteral("Stopped...\r\nPackets: Cnt=3, Size=30"));
    EXPECT_EQ(cell(0), QStringLiteral("None"));
    EXPECT_TRUE(source->closedByRelay());
    EXPECT_TRUE(waitFor([&] { return scoreboard.closedByRelay(); }));
}

// The status line and each cell tell more in their tips, as the relay stands when the operator
// asks: the source and the journal, and each scoreboard's state, bytes and last failure.
TEST_F(ServerControl, TipsTellTheFiguresBehindTheStatus)
{
    ScoreboardPeer scoreboard;
    configureScoreboard(0, scoreboard);
    configureScoreboard(1, scoreboard, false);
    // This must come after configureScoreboard, whose port it replaces. With no listener on the
    // free port the connection is refused, which is error 111 on Linux.
    dialog.m_editClientPort[1]->setText(QString::number(loopback::freePort())); // nobody there
    start();
    auto source = connectSource();
    source->send(std::string(30, 'x'));
    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == 30; }));
    // The answerer exists before the click, so the box for the refused connection finds it ready
    // whenever it opens.
    const BoxAnswerer answerer;
    dialog.m_chkConnect[1]->click();
    ASSERT_TRUE(waitFor([&] { return !answerer.seen().empty(); }));

    // sendEvent delivers the help event before it returns, so the tip read afterwards is the one
    // made for this request, not one left from an earlier state.
    const auto tipOf = [](QWidget *widget) {
        QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(widget, &ask);
        return widget->toolTip();
    };
    const QString line = tipOf(dialog.m_staticServerStatus);
    EXPECT_TRUE(line.contains(QStringLiteral("Listening on port %1.").arg(serverPort())));
    EXPECT_TRUE(line.contains(QStringLiteral("connected since"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("30 bytes in 1 packets"))) << line.toStdString();
    const QString live = tipOf(dialog.m_editClientStatus[0]);
    EXPECT_TRUE(live.startsWith(
        QStringLiteral("Scoreboard #1 at 127.0.0.1:%1: live since").arg(scoreboard.port())))
        << live.toStdString();
    EXPECT_TRUE(live.contains(QStringLiteral("Sent 30 bytes"))) << live.toStdString();
    const QString down = tipOf(dialog.m_editClientStatus[1]);
    EXPECT_TRUE(down.contains(QStringLiteral(": down since"))) << down.toStdString();
    EXPECT_TRUE(down.contains(QStringLiteral("Can't connect to specified IP & port! Error = 111 "
                                             "(Connection refused).")))
        << down.toStdString();
}

// With 10000 bytes waiting, the receives must split them as 4096 + 4096 + 1808, which gives three
// journal entries but one unbroken stream at the scoreboard.
TEST_F(ServerControl, EachReceiveTakesAtMost4096Bytes)
{
    ScoreboardPeer scoreboard;
    configureScoreboard(0, scoreboard);
    start();
    auto source = connectSource();
    // Receives are held until all 10000 bytes wait in the socket. Without that the relay could
    // take them as they trickle in, and the chunk sizes would depend on timing.
    dialog.engine().holdReceives();
    const std::string burst = patternBytes(10000);
    source->send(burst);
    ASSERT_TRUE(waitFor([this] { return engine().sourceBytesWaiting() == 10000; }));

    tick();
    EXPECT_EQ(engine().chunkSizes(), (std::vector<int>{4096, 4096, 1808}));
    EXPECT_EQ(status(), QStringLiteral("Running + connected...\r\nPackets: Cnt=3, Size=10000"));
    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == burst.size(); }));
    EXPECT_EQ(scoreboard.received(), burst);
}

// A wake-up by arriving data takes at most eight receives of 64 KiB (128 chunks); the next
// takes the rest.
TEST_F(ServerControl, EachBurstTakesAtMostHalfAMebibyte)
{
    start();
    auto source = connectSource();
    engine().holdReceives();
    // Room for all of it to wait at once (beyond the usual limit where the test may).
    const int room = 4 * 1024 * 1024;
    const int sourceFd = engine().source().descriptor();
    // SO_RCVBUFFORCE needs the CAP_NET_ADMIN privilege. Without it the call fails and plain
    // SO_RCVBUF is used, which the kernel caps at its configured maximum.
    if (setsockopt(sourceFd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0) {
        setsockopt(sourceFd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    // That is 524288 + 5000 = 529288 bytes: one full burst and a remainder that needs two more
    // chunks, 4096 and 904.
    const std::string bytes = patternBytes(8 * 65536 + 5000);
    // The send may block until the relay's socket has room, so it runs on its own thread while
    // this one polls.
    std::thread sender([&] { source->send(bytes); });
    const bool waiting =
        waitFor([&] { return engine().sourceBytesWaiting() == static_cast<int>(bytes.size()); });
    // The join comes before the assertion because a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    sender.join();
    ASSERT_TRUE(waiting);

    // Called directly, each call stands for one wake-up. The first takes 8 * 65536 bytes as 128
    // chunks, the second the last 5000 bytes as 2, which makes 130.
    engine().source().ReceiveAndForward();
    EXPECT_EQ(engine().journalCount(), 128);
    EXPECT_EQ(engine().journalBytes(), 8 * 65536);
    engine().source().ReceiveAndForward();
    EXPECT_EQ(engine().journalCount(), 130);
    EXPECT_EQ(engine().journalBytes(), static_cast<std::int64_t>(bytes.size()));
}

TEST_F(ServerControl, StartWhoseListenerFailsStillEmptiesTheJournal)
{
    // The occupant listens on a port chosen by the kernel and keeps it until the test ends, so the
    // server's own bind to that port fails with error 98, address in use.
    UniqueFd occupant;
    ASSERT_EQ(SocketOps::createTcpSocket(occupant), 0);
    ASSERT_EQ(SocketOps::bindAnyAddress(occupant.get(), 0), 0);
    ASSERT_EQ(SocketOps::listenForConnections(occupant.get()), 0);
    int port = 0;
    SocketOps::localPort(occupant.get(), port);

    // The journal is filled before the start. Only then do the zero figures at the end prove that
    // the failed start emptied it.
    seedJournal(3, 10);
    dialog.m_editServerPort->setText(QString::number(port));
    dialog.m_btnStartStop->click();
    // The box is answered after click() has returned, so the start must not wait inside the click
    // for its box to be closed.
    const BoxSeen seen = answerNextBox();
    EXPECT_EQ(seen.caption, QStringLiteral("Init Server (ZOLT)"));
    EXPECT_EQ(seen.text, QStringLiteral("Can't bind socket!\r\nERROR = 98."));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_FALSE(dialog.engine().isRunning());
    EXPECT_FALSE(dialog.engine().listener().isListening());
    EXPECT_EQ(dialog.m_btnStartStop->text(), QStringLiteral("Start"));
    EXPECT_TRUE(dialog.m_editServerPort->isEnabled());
    tick();
    EXPECT_EQ(status(), kStoppedEmpty);
}

// A failure whose box finds no memory to be built in ends nothing: it is shown a moment later.
TEST_F(ServerControl, FailureWhoseBoxFindsNoMemoryIsShownLater)
{
    const UniqueFd occupant = loopback::listenOn(0, INADDR_ANY);
    // One box is made to fail. The counter being back at 0 below shows that this failure was used
    // up, so the box that got answered came from a later try.
    dialog.failBoxes = 1;
    dialog.m_editServerPort->setText(QString::number(loopback::localPort(occupant.get())));
    dialog.m_btnStartStop->click();
    const BoxSeen seen = answerNextBox();
    EXPECT_EQ(dialog.failBoxes, 0);
    EXPECT_EQ(seen.caption, QStringLiteral("Init Server (ZOLT)"));
    EXPECT_EQ(seen.text, QStringLiteral("Can't bind socket!\r\nERROR = 98."));
}

// The source's end, by closing or by a reset, stops the server before its box opens, and the
// status says so behind the box.
class SourceEnd : public RelayTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(SourceEnd, StopsTheServerBehindItsBox)
{
    const bool reset = GetParam();
    ScoreboardPeer scoreboard;
    configureScoreboard(1, scoreboard);
    start();
    auto source = connectSource();
    source->send("0123456789");
    // Both the figures and the link must be settled before the source ends. Otherwise "None" in
    // the cell could mean that the scoreboard had never been linked.
    ASSERT_TRUE(waitFor([this] {
        return status() == QStringLiteral("Running + connected...\r\nPackets: Cnt=1, Size=10") &&
               cell(1) == QStringLiteral("Run");
    }));

    QString statusWhileOpen;
    QString cellWhileOpen;
    bool socketsClosedWhileOpen = false;
    QString buttonWhileOpen;
    // The callback runs while the box is open and stores what it finds in the variables above.
    // They are declared before the answerer so that they outlive it.
    const BoxAnswerer answerer([&](const BoxSeen &) {
        // Ticks run while the box is open.
        waitFor([this] { return cell(1) == QStringLiteral("None"); });
        statusWhileOpen = status();
        cellWhileOpen = cell(1);
        buttonWhileOpen = dialog.m_btnStartStop->text();
        socketsClosedWhileOpen = !dialog.engine().listener().isListening() &&
                                 !dialog.engine().isSourceConnected() &&
                                 !(dialog.engine().linkState(1) == RelayEngine::LinkState::Live);
    });
    if (reset) {
        source->reset();
    } else {
        source->close();
    }
    ASSERT_TRUE(waitFor([&] { return answerer.seen().size() == 1; }));
    EXPECT_EQ(answerer.seen()[0].caption, QStringLiteral("Tresqual"));
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("ZOLT stopped !!!"));
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(statusWhileOpen, QStringLiteral("Stopped...\r\nPackets: Cnt=1, Size=10"));
    EXPECT_EQ(cellWhileOpen, QStringLiteral("None"));
    EXPECT_EQ(buttonWhileOpen, QStringLiteral("Start"));
    EXPECT_TRUE(socketsClosedWhileOpen);

    // Closing the box must change nothing: the same figures and the same "None" are expected after
    // it as behind it.
    ASSERT_TRUE(waitFor(
        [this] { return status() == QStringLiteral("Stopped...\r\nPackets: Cnt=1, Size=10"); }));
    EXPECT_EQ(cell(1), QStringLiteral("None"));
    EXPECT_FALSE(dialog.engine().isRunning());
    EXPECT_EQ(scoreboard.received(), "0123456789");
}

// The parameter is true for a reset and false for an orderly close, and the generated test names
// end in "Reset" or "Closed" accordingly.
INSTANTIATE_TEST_SUITE_P(ClosedOrReset, SourceEnd, ::testing::Values(false, true),
                         [](const auto &param) { return param.param ? "Reset" : "Closed"; });

// With StopWhenSourceCloses=false the source's close opens no box and stops nothing: the status
// line tells it, the scoring system connects again without a click, and a scoreboard linked
// late gets the new run from its beginning.
TEST_F(ServerControl, SourceThatClosesLeavesTheServerListeningWhenAskedTo)
{
    dialog.m_bStopWhenSourceCloses = false;
    // No box is expected here. The answerer is kept for the whole test so that its empty record at
    // the end proves that none appeared.
    const BoxAnswerer answerer;
    ScoreboardPeer early;
    ScoreboardPeer late;
    configureScoreboard(0, early);
    // Passing false leaves this row unlinked at the start; the click further down links it during
    // the second run.
    configureScoreboard(1, late, false);
    start();
    auto source = connectSource();
    source->send("first run");
    ASSERT_TRUE(waitFor([&] { return early.received() == "first run"; }));
    source->close();
    // The status carries the time of the close, which the test cannot know, so only its form is
    // matched. Size=9 is the length of "first run".
    static const QRegularExpression closed(
        QStringLiteral("^Running, ZOLT stopped at \\d\\d:\\d\\d:\\d\\d\\.\\.\\.\\r\\n"
                       "Packets: Cnt=1, Size=9$"));
    EXPECT_TRUE(waitFor([&] { return closed.match(status()).hasMatch(); }))
        << status().toStdString();
    EXPECT_TRUE(engine().isRunning());
    EXPECT_EQ(dialog.m_btnStartStop->text(), QStringLiteral("Stop"));

    source = connectSource();
    source->send("second");
    EXPECT_TRUE(waitFor([&] {
        // The journal begins anew with the second connection: "second" alone gives Cnt=1, Size=6,
        // where a journal carried on would show Cnt=2, Size=15.
        return status() == QStringLiteral("Running + connected...\r\nPackets: Cnt=1, Size=6");
    }));
    dialog.m_chkConnect[1]->click();
    EXPECT_TRUE(waitFor([&] { return late.received() == "second"; }));
    // The early scoreboard stays linked across both source connections and gets the two runs
    // joined, while the late one is replayed the second run only.
    EXPECT_EQ(early.received(), "first runsecond");
    EXPECT_TRUE(answerer.seen().empty());
}

TEST_F(ServerControl, ScoreboardThatStopsReadingHoldsUpNobody)
{
    ScoreboardPeer scoreboards[kClientCount];
    for (int i = 0; i < kClientCount; ++i) {
        configureScoreboard(i, scoreboards[i]);
    }
    start();
    // However long the others take here, the stopped one is not given up meanwhile.
    engine().setLinkTimeouts(std::chrono::minutes(10));
    scoreboards[2].setReading(false);
    auto source = connectSource();
    const std::string bytes = patternBytes(64u * 1024 * 1024, 3);
    // Sending 64 MiB from this thread could block it before it gets to waitFor, so the sender has
    // a thread of its own.
    std::thread sender([&] { source->send(bytes); });
    const bool othersDone = waitFor(
        [&] {
            // The indexes are every row but the stalled one, written out by hand, so they do not
            // follow a change of kClientCount. The same list is used for the comparison below.
            for (int i : {0, 1, 3, 4}) {
                if (scoreboards[i].receivedSize() < bytes.size()) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(120));
    sender.join();
    ASSERT_TRUE(othersDone);
    for (int i : {0, 1, 3, 4}) {
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 64 MiB, as
        // EXPECT_EQ would try to do.
        EXPECT_TRUE(scoreboards[i].received() == bytes) << "scoreboard " << i + 1;
    }
    EXPECT_LT(scoreboards[2].receivedSize(), bytes.size());
    // A stalled scoreboard still counts as linked while its time allowance lasts. Once it reads
    // again it must get the whole stream, with no gap for the time it stood still.
    EXPECT_EQ(cell(2), QStringLiteral("Run"));

    scoreboards[2].setReading(true);
    ASSERT_TRUE(waitFor([&] { return scoreboards[2].receivedSize() == bytes.size(); },
                        std::chrono::seconds(60)));
    EXPECT_TRUE(scoreboards[2].received() == bytes);
    tick();
    EXPECT_EQ(cell(2), QStringLiteral("Run"));
}

// A stop ends the link on the display at once, but bytes already received are still owed to the
// scoreboard. They must be delivered before its connection is closed.
TEST_F(ServerControl, StopLetsASlowScoreboardTakeWhatWasReceived)
{
    ScoreboardPeer slow;
    configureScoreboard(0, slow);
    start();
    engine().setLinkTimeouts(std::chrono::minutes(10));
    slow.setReading(false);
    auto source = connectSource();
    const std::string bytes = patternBytes(16u * 1024 * 1024, 8);
    std::thread sender([&] { source->send(bytes); });
    // The wait is for the journal, not the scoreboard: the stop may come only when the relay has
    // taken all 16 MiB, or the rest would never be owed to anyone.
    const bool received = waitFor(
        [&] { return dialog.engine().journalBytes() == static_cast<std::int64_t>(bytes.size()); });
    sender.join();
    ASSERT_TRUE(received);
    // Proves that bytes are still outstanding at the stop. If the scoreboard had them all already,
    // the test would show nothing.
    ASSERT_LT(slow.receivedSize(), bytes.size());

    dialog.m_btnStartStop->click();
    tick();
    EXPECT_EQ(cell(0), QStringLiteral("None"));
    slow.setReading(true);
    // The size is compared only after the close is seen, so a relay that closed too early would
    // leave the count short.
    ASSERT_TRUE(waitFor([&] { return slow.closedByRelay(); }, std::chrono::seconds(60)));
    EXPECT_EQ(slow.receivedSize(), bytes.size());
    EXPECT_TRUE(slow.received() == bytes);
}

// A live scoreboard that takes nothing more while bytes wait for it is given up once the
// time allowed has passed, quietly: its cell shows that it is to be linked again, its box
// stays ticked.
TEST_F(ServerControl, ScoreboardThatTakesNothingMoreIsDropped)
{
    ScoreboardPeer slow;
    ScoreboardPeer fast;
    configureScoreboard(0, slow);
    configureScoreboard(1, fast);
    start();
    // One second is short enough to run out while the slow scoreboard refuses to read. The fast
    // one keeps taking bytes and must not be dropped by the same limit.
    engine().setLinkTimeouts(std::chrono::seconds(1));
    // The next try, and its replay, are not what this test is about.
    engine().setRelinkDelay(std::chrono::minutes(10));
    slow.setReading(false);
    auto source = connectSource();
    const std::string bytes = patternBytes(16u * 1024 * 1024, 5);
    std::thread sender([&] { source->send(bytes); });
    const bool delivered =
        waitFor([&] { return fast.receivedSize() == bytes.size(); }, std::chrono::seconds(120));
    sender.join();
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(fast.received() == bytes);
    ASSERT_TRUE(waitFor([this] {
        // The condition ticks by itself, so the cell is refreshed on each poll whether or not the
        // dialog's own timer is running.
        tick();
        return cell(0) == QStringLiteral("Init");
    }));
    EXPECT_TRUE(engine().isRelinkPending(0));
    // The peer has to read again to reach the end of the connection, which lies behind the bytes
    // still buffered for it.
    slow.setReading(true);
    EXPECT_TRUE(waitFor([&] { return slow.closedByRelay(); }));
    EXPECT_TRUE(dialog.m_chkConnect[0]->isChecked());
    EXPECT_FALSE(dialog.m_ipClient[0]->isEnabled());
    EXPECT_EQ(cell(1), QStringLiteral("Run"));
}

// A scoreboard whose connection is reset shows "Init" while it waits to be linked again.
TEST_F(ServerControl, ScoreboardResetMidStreamShowsInitWhileOthersGoOn)
{
    ScoreboardPeer dying;
    ScoreboardPeer living;
    configureScoreboard(0, dying);
    configureScoreboard(1, living);
    start();
    auto source = connectSource();
    std::string sent = patternBytes(100000, 1);
    source->send(sent);
    ASSERT_TRUE(waitFor([&] { return dying.receivedSize() == sent.size(); }));
    dying.resetConnection();

    // The first send after the reset may still be taken; a later one meets the reset.
    bool dropped = false;
    // Each round sends 20000 bytes and waits up to 100 ms for the drop, so the loop gives up after
    // 50 rounds, about five seconds of waiting. Every block is added to the expected text,
    // whichever round ends the loop.
    for (unsigned round = 0; round < 50 && !dropped; ++round) {
        const std::string more = patternBytes(20000, round + 10);
        source->send(more);
        sent += more;
        dropped = waitFor(
            [this] { return engine().isRelinkPending(0) && cell(0) == QStringLiteral("Init"); },
            std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(dialog.m_chkConnect[0]->isChecked());
    EXPECT_FALSE(dialog.m_ipClient[0]->isEnabled());
    EXPECT_EQ(cell(1), QStringLiteral("Run"));
    // The surviving scoreboard must hold all that was sent, including the blocks that went out
    // while the other link was failing.
    ASSERT_TRUE(waitFor([&] { return living.receivedSize() == sent.size(); }));
    EXPECT_TRUE(living.received() == sent);
}

} // namespace
