// The process runs out of descriptors while a source connection waits to be accepted.

#include "fault/FaultSupport.h"
#include "support/Loopback.h"
#include "support/MessageBoxes.h"
#include "support/Peers.h"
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

// The window, counting the accept messages that the watcher posts.
class CountingDialog : public TestDialog
{
public:
    int acceptMessages = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == WM_SOURCE_ACCEPT) {
            ++acceptMessages;
        }
        return TestDialog::event(event);
    }
};

class DescriptorShortage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dialog.open();
        // Qt paints the window with the help of a pool of threads, each of which needs
        // descriptors when it starts, and which then stay for a while. Painting the window once
        // now starts them, so that the shortage meets the relay alone.
        dialog.grab();
    }

    // Presses Start with the server port 0 (a port of the system's choosing).
    void start()
    {
        dialog.m_editServerPort->setText(QStringLiteral("0"));
        dialog.m_btnStartStop->click();
        ASSERT_TRUE(dialog.m_bRunning);
    }

    int serverPort() const { return loopback::localPort(dialog.m_sockListen.get()); }

    // A client socket made while descriptors are still free; it connects later.
    static UniqueFd unconnectedClient() { return UniqueFd(::socket(AF_INET, SOCK_STREAM, 0)); }

    static bool connect(const UniqueFd &client, int port)
    {
        const sockaddr_in where = loopback::address(INADDR_LOOPBACK, port);
        return ::connect(client.get(), reinterpret_cast<const sockaddr *>(&where), sizeof where) ==
               0;
    }

    CountingDialog dialog;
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
        // The operator takes a while to read it; retries go on behind the box meanwhile.
        const int before = dialog.acceptMessages;
        waitFor([] { return false; }, std::chrono::milliseconds(1000));
        messagesWhileBoxOpen = dialog.acceptMessages - before;
    });
    ASSERT_TRUE(connect(client, serverPort()));
    ASSERT_TRUE(waitFor([&] { return !answerer.seen().empty(); }));
    EXPECT_EQ(answerer.seen()[0].caption, QStringLiteral("Tresqual"));
    EXPECT_EQ(
        answerer.seen()[0].text,
        QStringLiteral("Can't accept TCP/IP client = ZOLT server!\r\nERROR = %1").arg(EMFILE));
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(messagesWhileBoxOpen, 0);

    // Box answered, shortage unchanged: still no box, no message, no source.
    const int messagesAfterBox = dialog.acceptMessages;
    waitFor([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(dialog.acceptMessages, messagesAfterBox);
    EXPECT_FALSE(dialog.m_sockSource.isOpen());
    EXPECT_TRUE(loopback::hasWaitingConnection(dialog.m_sockListen.get()));
    EXPECT_TRUE(dialog.m_bRunning);

    shortage.free();
    ASSERT_TRUE(waitFor([&] {
        return loopback::peerPort(dialog.m_sockSource.get()) == loopback::localPort(client.get());
    }));
    const std::string bytes = patternBytes(100000, 4);
    ASSERT_EQ(::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == bytes.size(); }));
    EXPECT_TRUE(scoreboard.received() == bytes);
    EXPECT_EQ(answerer.seen().size(), 1u);

    // Accepting is back to normal: a further connection replaces the source at once.
    const UniqueFd next = loopback::connectTo(serverPort());
    EXPECT_TRUE(waitFor([&] {
        return loopback::peerPort(dialog.m_sockSource.get()) == loopback::localPort(next.get());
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
        waitFor([] { return false; }, std::chrono::milliseconds(1000));
        EXPECT_EQ(answerer.seen().size(), 1u);
        EXPECT_FALSE(dialog.m_sockSource.isOpen());
        if (round == 0) {
            dialog.m_btnStartStop->click(); // Start again, on a new port
            ASSERT_TRUE(dialog.m_bRunning);
        }
    }
}

} // namespace
