// The process runs out of descriptors while a source connection waits to be accepted.

#include "fault/FaultSupport.h"
#include "support/Loopback.h"
#include "support/MessageBoxes.h"
#include "support/Peers.h"
#include "support/RunEventsFor.h"
#include "support/TestDialog.h"
#include "support/Waiting.h"
#include "ui/IpAddressEdit.h"
#include "ui/ResourceIds.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace {

// Counts the accept messages that the watcher posts to a listener.
class AcceptMessageCounter : public QObject
{
public:
    explicit AcceptMessageCounter(QObject *listener) { listener->installEventFilter(this); }

    int acceptMessages = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == AcceptWatcher::WM_SOURCE_ACCEPT) {
            ++acceptMessages;
        }
        return false;
    }
};

class DescriptorShortage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dialog.open();
        dialog.grab();
    }

    // Presses Start with a server port that is free.
    void start()
    {
        dialog.m_editServerPort->setText(QString::number(loopback::freePort()));
        dialog.m_btnStartStop->click();
        ASSERT_TRUE(dialog.engine().isRunning());
    }

    int serverPort() const
    {
        return loopback::localPort(dialog.engine().listener().listenDescriptor());
    }

    // A client socket made while descriptors are still free; it connects later.
    static UniqueFd unconnectedClient() { return UniqueFd(::socket(AF_INET, SOCK_STREAM, 0)); }

    static bool connect(const UniqueFd &client, int port)
    {
        const sockaddr_in where = loopback::address(INADDR_LOOPBACK, port);
        return ::connect(client.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) ==
               0;
    }

    TestDialog dialog;
    AcceptMessageCounter counter{&dialog.engine().listener()};
};

// One warning, then quiet retries: no further box and no further accept message while the
// shortage lasts, with the box open or closed; once descriptors are free the waiting
// connection becomes the source and its bytes reach the scoreboard.
TEST_F(DescriptorShortage, OneWarningThenTheWaitingConnectionIsAcceptedOnceDescriptorsAreFree)
{
    ScoreboardPeer scoreboard;
    dialog.m_ipClient[0]->setAddress(0x7F000001);
    dialog.m_editClientPort[0]->setText(QString::number(scoreboard.port()));
    dialog.m_chkConnect[0]->setChecked(true);
    start();
    ASSERT_TRUE(waitFor([&] { return scoreboard.connections() == 1; }));
    const UniqueFd client = unconnectedClient();
    ASSERT_TRUE(client.isOpen());
    const std::set<int> descriptorsBefore = loopback::openDescriptors();

    fault::NoDescriptorToSpare shortage;
    int messagesWhileBoxOpen = -1;
    const BoxAnswerer answerer([&](const BoxSeen &) {
        // The operator takes a while to read it; retries go on behind the box meanwhile, five
        // of them at least, and none may post an accept message.
        const int before = counter.acceptMessages;
        runEventsFor(std::chrono::milliseconds(1000));
        messagesWhileBoxOpen = counter.acceptMessages - before;
    });
    ASSERT_TRUE(connect(client, serverPort()));
    ASSERT_TRUE(waitFor([&] { return !answerer.seen().empty(); }));
    EXPECT_EQ(answerer.seen()[0].caption, QStringLiteral("Tresqual"));
    EXPECT_EQ(
        answerer.seen()[0].text,
        QStringLiteral("Can't accept TCP/IP client = ZOLT server!\r\nERROR = %1").arg(EMFILE));
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(messagesWhileBoxOpen, 0);

    // Box answered, shortage unchanged: still no box, no message, no source, over several of the
    // retries' intervals.
    const int messagesAfterBox = counter.acceptMessages;
    runEventsFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(counter.acceptMessages, messagesAfterBox);
    EXPECT_FALSE(dialog.engine().isSourceConnected());
    EXPECT_TRUE(loopback::hasWaitingConnection(dialog.engine().listener().listenDescriptor()));
    EXPECT_TRUE(dialog.engine().isRunning());

    shortage.free();
    ASSERT_TRUE(waitFor([&] {
        return loopback::peerPort(dialog.engine().source().descriptor()) ==
               loopback::localPort(client.get());
    }));
    const std::string bytes = patternBytes(100000, 4);
    ASSERT_EQ(::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == bytes.size(); }));
    EXPECT_TRUE(scoreboard.received() == bytes);
    EXPECT_EQ(answerer.seen().size(), 1u);

    // Accepting is back to normal: a further connection that speaks replaces the source.
    const UniqueFd next = loopback::connectTo(serverPort());
    ASSERT_EQ(::send(next.get(), "!", 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(waitFor([&] {
        return loopback::peerPort(dialog.engine().source().descriptor()) ==
               loopback::localPort(next.get());
    }));
    EXPECT_EQ(loopback::openDescriptors().size(), descriptorsBefore.size() + 2)
        << "the new source and the test's own second client";
}

// Stop during the shortage ends the retries: no box about a closed listener follows, and
// the next shortage is reported again.
TEST_F(DescriptorShortage, StopEndsTheRetriesAndTheNextShortageIsReportedAgain)
{
    start();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const UniqueFd client = unconnectedClient();
        fault::NoDescriptorToSpare shortage;
        const BoxAnswerer answerer;
        ASSERT_TRUE(connect(client, serverPort()));
        ASSERT_TRUE(waitFor([&] { return answerer.seen().size() == 1; }));
        EXPECT_EQ(
            answerer.seen()[0].text,
            QStringLiteral("Can't accept TCP/IP client = ZOLT server!\r\nERROR = %1").arg(EMFILE));

        dialog.m_btnStartStop->click(); // Stop
        shortage.free();
        // Time for a retry that outlived the Stop to come and show a box: none may.
        runEventsFor(std::chrono::milliseconds(1000));
        EXPECT_EQ(answerer.seen().size(), 1u);
        EXPECT_FALSE(dialog.engine().isSourceConnected());
        if (round == 0) {
            dialog.m_btnStartStop->click(); // Start again, on a new port
            ASSERT_TRUE(dialog.engine().isRunning());
        }
    }
}

// Descriptors held by connections that wait as candidates are never what keeps the scoring
// system out: when its reconnect finds none to spare, the oldest candidate gives its up, and
// the reconnect is accepted at once, with no box.
TEST_F(DescriptorShortage, CandidatesGiveTheirDescriptorsUpToTheScoringSystem)
{
    ScoreboardPeer scoreboard;
    dialog.m_ipClient[0]->setAddress(0x7F000001);
    dialog.m_editClientPort[0]->setText(QString::number(scoreboard.port()));
    dialog.m_chkConnect[0]->setChecked(true);
    start();
    constexpr in_addr_t kScoringSystem = 0x7F000002; // 127.0.0.2
    const UniqueFd source = loopback::connectTo(serverPort(), kScoringSystem);
    ASSERT_EQ(::send(source.get(), "one ", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(waitFor([&] { return scoreboard.received() == "one "; }));
    std::vector<UniqueFd> silent;
    for (int k = 0; k < 3; ++k) {
        silent.push_back(loopback::connectTo(serverPort(), 0x7F000003));
    }
    ASSERT_TRUE(waitFor([&] {
        return !loopback::hasWaitingConnection(dialog.engine().listener().listenDescriptor());
    }));
    QCoreApplication::processEvents();
    // The scoring system's second connection, made before the shortage and connected during it.
    UniqueFd again = unconnectedClient();
    const sockaddr_in from = loopback::address(kScoringSystem, 0);
    ASSERT_EQ(::bind(again.get(), reinterpret_cast<const sockaddr *>(&from), sizeof from), 0);

    fault::NoDescriptorToSpare shortage;
    const BoxAnswerer answerer;
    ASSERT_TRUE(connect(again, serverPort()));
    ASSERT_EQ(::send(again.get(), "two", 3, MSG_NOSIGNAL), 3);
    ASSERT_TRUE(waitFor([&] { return scoreboard.received() == "one two"; }));
    EXPECT_EQ(loopback::peerPort(dialog.engine().source().descriptor()),
              loopback::localPort(again.get()));
    EXPECT_TRUE(loopback::seesClosed(silent[0].get())) << "the oldest candidate gave way";
    EXPECT_TRUE(answerer.seen().empty());
}

} // namespace
