// The window under a flood of connections to its port, in a process started with a low limit on
// open files (ctest runs this program under prlimit --nofile=256:256, which the program cannot
// raise): no box, the source streams on to the scoreboard, and the scoring system's reconnect is
// taken at once.

#include "net/DescriptorReserve.h"
#include "support/ConnectionFlood.h"
#include "support/Loopback.h"
#include "support/MessageBoxes.h"
#include "support/Peers.h"
#include "support/TestDialog.h"
#include "support/Waiting.h"
#include "ui/IpAddressEdit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(WindowFlood, FiveThousandConnectionsLeaveTheWindowAndTheStreamWhole)
{
    ASSERT_LE(DescriptorReserve::softLimit(), 256) << "meant to run under a limit of 256";
    TestDialog dialog;
    dialog.open();
    ScoreboardPeer scoreboard;
    dialog.m_ipClient[0]->setAddress(0x7F000001);
    dialog.m_editClientPort[0]->setText(QString::number(scoreboard.port()));
    dialog.m_chkConnect[0]->setChecked(true);
    const int port = loopback::freePort();
    dialog.m_editServerPort->setText(QString::number(port));
    dialog.m_btnStartStop->click();
    ASSERT_TRUE(dialog.engine().isRunning());
    ASSERT_TRUE(waitFor([&] { return scoreboard.connections() == 1; }));
    const BoxAnswerer answerer;

    SourcePeer source(port);
    ASSERT_TRUE(source.connected());
    const std::string bytes = patternBytes(2 * 1024 * 1024, 7);
    std::thread streaming([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 4096) {
            source.send(bytes.substr(at, 4096));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    ConnectionFlood flood({port}, 5000, 200);
    EXPECT_TRUE(flood.finish());
    streaming.join();
    ASSERT_TRUE(waitFor([&] { return scoreboard.receivedSize() == bytes.size(); }));
    EXPECT_TRUE(scoreboard.received() == bytes);
    EXPECT_TRUE(answerer.seen().empty());
    EXPECT_TRUE(dialog.engine().isRunning());

    // The scoring system reconnects from its own address: it takes over once the relay has
    // accepted what the flood left waiting before it.
    SourcePeer again(port);
    ASSERT_TRUE(again.send("again"));
    EXPECT_TRUE(waitFor([&] { return scoreboard.received() == bytes + "again"; },
                        std::chrono::seconds(60)));
    EXPECT_TRUE(answerer.seen().empty());
}

} // namespace
