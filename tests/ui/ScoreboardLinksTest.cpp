// The Connect boxes and what the window shows of the links that they make.

#include "support/RelayFixture.h"
#include "support/RunEventsFor.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QMessageBox>

#include <atomic>
#include <thread>

namespace {

using ScoreboardLinks = RelayTest;

// Carries out an assistive tool's action on a control, as a screen reader would.
void doAccessibleAction(QObject *control, const QString &action)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->actionInterface(), nullptr);
    iface->actionInterface()->doAction(action);
}

struct LinkFailure
{
    const char *name;
    std::uint32_t address;  // typed into the row's address field; 0: left blank
    const char *port;       // typed into its port field; empty: the scoreboard's own
    bool scoreboardListens; // whether anything listens on the scoreboard's port
    const char *text;
};

class LinkFailures : public RelayTest, public ::testing::WithParamInterface<LinkFailure>
{
};

// A row typed while the server runs and then ticked: the failure of what it shows is reported
// and unticks the box.
TEST_P(LinkFailures, AreReportedAndUntickTheBox)
{
    ScoreboardPeer scoreboard;
    configureScoreboard(1, scoreboard, false);
    start();
    if (!GetParam().scoreboardListens) {
        scoreboard.stopListening();
        ASSERT_TRUE(waitFor([&] {
            SourcePeer probe(scoreboard.port());
            return !probe.connected();
        }));
    }
    dialog.m_ipClient[1]->setAddress(GetParam().address);
    const QString port = *GetParam().port != '\0' ? QString::fromLatin1(GetParam().port)
                                                  : QString::number(scoreboard.port());
    dialog.m_editClientPort[1]->setText(port);

    dialog.m_chkConnect[1]->click();
    const BoxSeen seen = answerNextBox();
    EXPECT_EQ(seen.caption, QStringLiteral("Init client #2"));
    EXPECT_EQ(seen.text, QString::fromLatin1(GetParam().text));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_FALSE(dialog.m_chkConnect[1]->isChecked());
    EXPECT_EQ(engine().linkState(1), RelayEngine::LinkState::None);
    EXPECT_TRUE(dialog.m_ipClient[1]->isEnabled());
    EXPECT_TRUE(dialog.m_editClientPort[1]->isEnabled());
    EXPECT_TRUE(engine().isRunning());
    EXPECT_EQ(dialog.m_editClientPort[1]->text(), port) << "the row stays as it was typed";
    tick();
    EXPECT_EQ(cell(1), QStringLiteral("None"));
}

INSTANTIATE_TEST_SUITE_P(Each, LinkFailures,
                         ::testing::Values(
                             // A blank row is no scoreboard: the relay does not connect to itself.
                             LinkFailure{"Blank", 0, "", true, "Wrang IP address!\r\nError = 22."},
                             LinkFailure{"Broadcast", 0xFFFFFFFF, "", true,
                                         "Wrang IP address!\r\nError = 22."},
                             LinkFailure{"Refused", 0x7F000001, "", false,
                                         "Can't connect to specified IP & port!\r\nError = 111."},
                             LinkFailure{"PortZero", 0x7F000001, "0", true,
                                         "Can't connect to specified IP & port!\r\nError = 22."},
                             LinkFailure{"PortAbove65535", 0x7F000001, "70000", true,
                                         "Can't connect to specified IP & port!\r\nError = 22."}),
                         [](const auto &param) { return param.param.name; });

// The row changed while the server runs and then ticked links what it shows now, not what the
// last Start read: the stream goes to the new address and port, and the old gets nothing.
TEST_F(ScoreboardLinks, RowTickedWhileRunningLinksWhatItShows)
{
    ScoreboardPeer old;
    ScoreboardPeer shown;
    configureScoreboard(1, old, false);
    start();
    auto source = connectSource();
    source->send("before");
    ASSERT_TRUE(waitFor([this] { return engine().journalBytes() == 6; }));

    dialog.m_editClientPort[1]->setText(QString::number(shown.port()));
    dialog.m_chkConnect[1]->click();
    ASSERT_TRUE(waitForLive(1));
    EXPECT_EQ(engine().linkPort(1), shown.port());
    EXPECT_EQ(dialog.m_nClientPort[1], shown.port());
    EXPECT_FALSE(dialog.m_editClientPort[1]->isEnabled());
    source->send(" after");
    EXPECT_TRUE(waitFor([&] { return shown.received() == "before after"; }));
    EXPECT_EQ(old.connections(), 0);
}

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
        for (std::size_t at = 0; !stop && at + kPiece <= bytes.size(); at += kPiece) {
            source->send(bytes.substr(at, kPiece));
            sent = at + kPiece;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    ASSERT_TRUE(waitFor([this] { return engine().journalBytes() > 1024 * 1024; }));
    dialog.m_chkConnect[3]->click();
    EXPECT_FALSE(dialog.m_ipClient[3]->isEnabled());
    EXPECT_TRUE(waitForLive(3));
    const std::int64_t atLink = engine().journalBytes();
    const bool moreAfterLink =
        waitFor([&] { return engine().journalBytes() > atLink + 1024 * 1024; });
    stop = true;
    sender.join();
    ASSERT_TRUE(moreAfterLink);

    const std::string expected = bytes.substr(0, sent);
    ASSERT_TRUE(waitFor([&] {
        return early.receivedSize() == expected.size() && late.receivedSize() == expected.size();
    }));
    EXPECT_TRUE(early.received() == expected);
    EXPECT_TRUE(late.received() == expected);
    tick();
    EXPECT_EQ(cell(3), QStringLiteral("Run"));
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
    EXPECT_EQ(engine().linkState(4), RelayEngine::LinkState::None);
    EXPECT_TRUE(dialog.m_ipClient[4]->isEnabled());
    tick();
    EXPECT_EQ(cell(4), QStringLiteral("None"));
    EXPECT_TRUE(waitFor([&] { return scoreboard.closedByRelay(); }));

    source->send("second");
    ASSERT_TRUE(waitFor([this] { return engine().journalBytes() == 11; }));
    dialog.m_chkConnect[4]->click();
    ASSERT_TRUE(waitFor(
        [&] { return scoreboard.connections() == 2 && scoreboard.received() == "firstsecond"; }));
    EXPECT_TRUE(waitFor([this] {
        tick();
        return cell(4) == QStringLiteral("Run");
    }));
}

// A live scoreboard that is killed reads "Init" while its box stays ticked, and once it is
// back on its port it gets everything received so far and reads "Run"; no box opens.
TEST_F(ScoreboardLinks, KilledScoreboardIsRelinkedWhileItsBoxStaysTicked)
{
    engine().setRelinkDelay(std::chrono::milliseconds(200));
    auto scoreboard = std::make_unique<ScoreboardPeer>();
    const int port = scoreboard->port();
    configureScoreboard(1, *scoreboard);
    start();
    auto source = connectSource();
    source->send("before ");
    ASSERT_TRUE(waitFor([&] { return scoreboard->received() == "before "; }));

    const BoxAnswerer answerer;
    scoreboard.reset();
    std::string sent = "before ";
    ASSERT_TRUE(waitFor([&] {
        source->send("x");
        sent += "x";
        tick();
        return cell(1) == QStringLiteral("Init");
    }));
    EXPECT_TRUE(dialog.m_chkConnect[1]->isChecked());
    EXPECT_FALSE(dialog.m_ipClient[1]->isEnabled());
    // Tries that find nobody are made and fail while the box stays ticked: no box, no change.
    runEventsFor(std::chrono::milliseconds(500));
    tick();
    EXPECT_EQ(cell(1), QStringLiteral("Init"));
    EXPECT_TRUE(dialog.m_chkConnect[1]->isChecked());

    scoreboard = std::make_unique<ScoreboardPeer>(port);
    ASSERT_TRUE(waitFor([&] {
        tick();
        return cell(1) == QStringLiteral("Run");
    }));
    source->send(" after");
    sent += " after";
    ASSERT_TRUE(waitFor([&] { return scoreboard->received() == sent; })) << scoreboard->received();
    EXPECT_TRUE(answerer.seen().empty());
}

TEST_F(ScoreboardLinks, TickedWhileStoppedOnlyLocksTheFields)
{
    dialog.m_chkConnect[0]->click();
    EXPECT_FALSE(dialog.m_ipClient[0]->isEnabled());
    EXPECT_FALSE(dialog.m_editClientPort[0]->isEnabled());
    EXPECT_EQ(engine().linkState(0), RelayEngine::LinkState::None);
    dialog.m_chkConnect[0]->click();
    EXPECT_TRUE(dialog.m_ipClient[0]->isEnabled());
    EXPECT_TRUE(dialog.m_editClientPort[0]->isEnabled());
}

// While a scoreboard that does not answer is being linked, its cell reads "Init", the window
// and every other scoreboard go on, and unticking it ends the attempt without a box.
TEST_F(ScoreboardLinks, ScoreboardThatDoesNotAnswerShowsInitUntilUnticked)
{
    UnansweringPeer silent;
    ScoreboardPeer live;
    configureScoreboard(0, live);
    start();
    auto source = connectSource();
    dialog.m_ipClient[2]->setAddress(0x7F000001);
    dialog.m_editClientPort[2]->setText(QString::number(silent.port()));
    dialog.m_chkConnect[2]->click();
    tick();
    EXPECT_EQ(cell(2), QStringLiteral("Init"));
    EXPECT_FALSE(dialog.m_ipClient[2]->isEnabled());

    source->send("while linking");
    ASSERT_TRUE(waitFor([&] { return live.received() == "while linking"; }));
    tick();
    EXPECT_EQ(cell(2), QStringLiteral("Init"));
    EXPECT_EQ(cell(0), QStringLiteral("Run"));

    const BoxAnswerer answerer;
    dialog.m_chkConnect[2]->click();
    tick();
    EXPECT_EQ(cell(2), QStringLiteral("None"));
    EXPECT_TRUE(dialog.m_ipClient[2]->isEnabled());
    // Nor does a box about the ended attempt come later.
    runEventsFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(answerer.seen().empty());
}

// A scoreboard that never answers is given up after the time allowed, with the box of a
// failed connect and the system's number for a time-out.
TEST_F(ScoreboardLinks, ConnectThatNeverCompletesTimesOut)
{
    UnansweringPeer silent;
    start();
    engine().setLinkTimeouts(std::chrono::milliseconds(500));
    dialog.m_ipClient[0]->setAddress(0x7F000001);
    dialog.m_editClientPort[0]->setText(QString::number(silent.port()));
    dialog.m_chkConnect[0]->click();
    const BoxSeen seen = answerNextBox();
    EXPECT_EQ(seen.caption, QStringLiteral("Init client #1"));
    EXPECT_EQ(seen.text, QStringLiteral("Can't connect to specified IP & port!\r\nError = 110."));
    EXPECT_FALSE(dialog.m_chkConnect[0]->isChecked());
    tick();
    EXPECT_EQ(cell(0), QStringLiteral("None"));
}

// The source ending while a scoreboard is still replaying stops the server: the replay is
// cancelled, the cell shows "None" and the box stays ticked, so that the next Start links it.
TEST_F(ScoreboardLinks, SourceEndingDuringReplayCancelsItAndStartLinksAgain)
{
    ScoreboardPeer scoreboard;
    scoreboard.setReading(false);
    configureScoreboard(0, scoreboard, false);
    start();
    auto source = connectSource();
    source->send("score");
    ASSERT_TRUE(waitFor([this] { return engine().journalCount() == 1; }));
    seedJournal(8000, 4096);
    dialog.m_chkConnect[0]->click();
    ASSERT_TRUE(
        waitFor([&] { return engine().linkState(0) == RelayEngine::LinkState::Replaying; }));
    source->close();

    const BoxSeen seen = answerNextBox();
    EXPECT_EQ(seen.text, QStringLiteral("ZOLT stopped !!!"));
    EXPECT_FALSE(engine().isRunning());
    EXPECT_EQ(engine().linkState(0), RelayEngine::LinkState::None);
    tick();
    EXPECT_EQ(cell(0), QStringLiteral("None"));
    EXPECT_EQ(dialog.m_btnStartStop->text(), QStringLiteral("Start"));
    EXPECT_TRUE(dialog.m_chkConnect[0]->isChecked());
    EXPECT_TRUE(dialog.m_ipClient[0]->isEnabled());

    scoreboard.setReading(true);
    start();
    EXPECT_TRUE(waitFor([&] { return scoreboard.connections() == 2; }));
    EXPECT_TRUE(waitForLive(0));
}

// A Stop that comes while a box is open (the source goes while the operator reads a failed
// link's box) shows at once: the button, the fields and the cells follow the engine, and the
// boxes come one after the other, in the order of their failures.
TEST_F(ScoreboardLinks, StopBehindAnOpenBoxShowsAtOnceAndBoxesComeInOrder)
{
    ScoreboardPeer refusing;
    ScoreboardPeer accepting;
    configureScoreboard(0, refusing);
    configureScoreboard(1, accepting);
    refusing.stopListening();
    ASSERT_TRUE(waitFor([&] { return !SourcePeer(refusing.port()).connected(); }));

    QString buttonBehindFirstBox;
    QString cellBehindFirstBox;
    const BoxAnswerer answerer([&](const BoxSeen &box) {
        if (box.caption != QStringLiteral("Init client #1")) {
            return;
        }
        ASSERT_TRUE(waitForLive(1));
        SourcePeer source(serverPort());
        source.send("gone");
        source.close();
        waitFor([&] {
            tick();
            return !engine().isRunning() && cell(1) == QStringLiteral("None");
        });
        buttonBehindFirstBox = dialog.m_btnStartStop->text();
        cellBehindFirstBox = cell(1);
    });
    start();
    ASSERT_TRUE(waitFor([&] { return answerer.seen().size() == 2; }));
    EXPECT_EQ(answerer.seen()[0].caption, QStringLiteral("Init client #1"));
    EXPECT_EQ(answerer.seen()[1].text, QStringLiteral("ZOLT stopped !!!"));
    EXPECT_EQ(buttonBehindFirstBox, QStringLiteral("Start"));
    EXPECT_EQ(cellBehindFirstBox, QStringLiteral("None"));
    EXPECT_FALSE(engine().isRunning());
    EXPECT_TRUE(dialog.m_editServerPort->isEnabled());
    EXPECT_TRUE(dialog.m_ipClient[1]->isEnabled());
    EXPECT_TRUE(waitFor([&] { return accepting.closedByRelay(); }));

    dialog.m_btnStartStop->click();
    EXPECT_TRUE(engine().isRunning());
}

TEST_F(ScoreboardLinks, ReplayToAScoreboardThatNeverReadsEndsWithATimeOut)
{
    ScoreboardPeer stalled;
    stalled.setReading(false);
    configureScoreboard(0, stalled, false);
    start();
    engine().setLinkTimeouts(std::chrono::milliseconds(500));
    seedJournal(20000, 4096);

    dialog.m_chkConnect[0]->click();
    const BoxSeen seen = answerNextBox();
    EXPECT_EQ(seen.caption, QStringLiteral("Send data to client #1"));
    EXPECT_TRUE(seen.text.startsWith(
        QStringLiteral("Can't send data!\r\nError = 110.\r\n\r\nAlready sent ")))
        << seen.text.toStdString();
    EXPECT_TRUE(seen.text.endsWith(QStringLiteral(" bytes."))) << seen.text.toStdString();
    EXPECT_TRUE(seen.text.contains(QStringLiteral(" packets / ")));
    EXPECT_FALSE(dialog.m_chkConnect[0]->isChecked());
    EXPECT_EQ(engine().linkState(0), RelayEngine::LinkState::None);
}

// An assistive tool's toggle links and unlinks as a click does: box and link agree.
TEST_F(ScoreboardLinks, AccessibleToggleLinksAndUnlinks)
{
    ScoreboardPeer scoreboard;
    configureScoreboard(2, scoreboard, false);
    start();
    doAccessibleAction(dialog.m_chkConnect[2], QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(dialog.m_chkConnect[2]->isChecked());
    EXPECT_TRUE(waitForLive(2));
    EXPECT_FALSE(dialog.m_ipClient[2]->isEnabled());

    doAccessibleAction(dialog.m_chkConnect[2], QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(dialog.m_chkConnect[2]->isChecked());
    EXPECT_EQ(engine().linkState(2), RelayEngine::LinkState::None);
    EXPECT_TRUE(waitFor([&] { return scoreboard.closedByRelay(); }));
}

// While a box is open, an assistive tool's press of Start/Stop or toggle of a Connect box
// changes nothing: the server, the replay under way and the box all stay as they were.
TEST_F(ScoreboardLinks, NoCommandReachesTheWindowBehindAnOpenBox)
{
    ScoreboardPeer replaying;
    replaying.setReading(false);
    configureScoreboard(0, replaying, false);
    start();
    engine().setLinkTimeouts(std::chrono::minutes(10));
    auto source = connectSource();
    const std::string journal = seedJournal(4000, 4096);
    dialog.m_chkConnect[0]->click();
    ASSERT_TRUE(
        waitFor([&] { return engine().linkState(0) == RelayEngine::LinkState::Replaying; }));

    bool runningBehindBox = false;
    bool tickedBehindBox = true;
    const BoxAnswerer answerer([&](const BoxSeen &) {
        doAccessibleAction(dialog.m_btnStartStop, QAccessibleActionInterface::pressAction());
        doAccessibleAction(dialog.m_chkConnect[1], QAccessibleActionInterface::toggleAction());
        doAccessibleAction(dialog.m_chkConnect[0], QAccessibleActionInterface::toggleAction());
        // A press is carried out a moment later, as a click would be.
        runEventsFor(std::chrono::milliseconds(300));
        runningBehindBox = engine().isRunning();
        tickedBehindBox =
            dialog.m_chkConnect[1]->isChecked() || !dialog.m_chkConnect[0]->isChecked();
    });
    // Row 4 is blank: its tick is refused with a box.
    dialog.m_chkConnect[3]->click();
    ASSERT_TRUE(waitFor([&] { return answerer.seen().size() == 1; }));
    EXPECT_TRUE(runningBehindBox);
    EXPECT_FALSE(tickedBehindBox);
    EXPECT_EQ(engine().linkState(0), RelayEngine::LinkState::Replaying);

    replaying.setReading(true);
    ASSERT_TRUE(waitFor([&] { return replaying.receivedSize() == journal.size(); }));
    EXPECT_TRUE(replaying.received() == journal);
    EXPECT_TRUE(engine().isRunning());
}

} // namespace
