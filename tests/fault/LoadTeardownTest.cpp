// The window is closed while the relay runs at full load.

#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/TestDialog.h"
#include "support/Waiting.h"
#include "ui/IpAddressEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Esc in the middle of a 64 MiB run, with five scoreboards of which one has stopped reading
// (so that it holds a backlog): the modal run ends, teardown closes every connection and
// frees the journal, and every scoreboard got an unbroken beginning of the stream.
TEST(LoadTeardown, EscapeDuringA64MiBRunClosesTheWindowAtOnce)
{
    ScoreboardPeer scoreboards[kClientCount];
    scoreboards[4].setReading(false);
    TestDialog dialog;
    const std::string bytes = patternBytes(64u * 1024 * 1024, 31);
    std::unique_ptr<SourcePeer> source;
    std::thread sender;
    std::chrono::steady_clock::time_point escapePressed;

    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!dialog.isVisible()) {
            return;
        }
        if (!dialog.engine().isRunning()) {
            for (int i = 0; i < kClientCount; ++i) {
                dialog.m_ipClient[i]->setAddress(0x7F000001);
                dialog.m_editClientPort[i]->setText(QString::number(scoreboards[i].port()));
                dialog.m_chkConnect[i]->setChecked(true);
            }
            dialog.m_editServerPort->setText(QString::number(loopback::freePort()));
            dialog.m_btnStartStop->click();
            ASSERT_TRUE(dialog.engine().isRunning());
            source = std::make_unique<SourcePeer>(
                loopback::localPort(dialog.engine().listener().listenDescriptor()));
            sender = std::thread([&] { source->send(bytes); });
            return;
        }
        if (dialog.engine().journalBytes() >= 16 * 1024 * 1024) {
            driver.stop();
            escapePressed = std::chrono::steady_clock::now();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &escape);
        }
    });
    driver.start();
    const int result = dialog.DoModal();
    const auto closing = std::chrono::steady_clock::now() - escapePressed;
    ASSERT_TRUE(sender.joinable());
    sender.join(); // the relay's end is gone, so the send fails and returns

    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_LT(closing, std::chrono::seconds(10)) << "teardown waited for something";
    EXPECT_LT(dialog.engine().journalBytes(), static_cast<std::int64_t>(bytes.size()))
        << "the run was over before Esc";
    EXPECT_FALSE(dialog.engine().listener().isWatching());
    EXPECT_FALSE(dialog.engine().listener().isListening());
    EXPECT_FALSE(dialog.engine().isSourceConnected());
    EXPECT_EQ(dialog.engine().journal().head(), nullptr);
    EXPECT_TRUE(source->closedByRelay());
    scoreboards[4].setReading(true);
    for (int i = 0; i < kClientCount; ++i) {
        ASSERT_TRUE(waitFor([&] { return scoreboards[i].closedByRelay(); }))
            << "scoreboard " << i + 1;
        const std::string received = scoreboards[i].received();
        EXPECT_TRUE(received == bytes.substr(0, received.size())) << "scoreboard " << i + 1;
    }
}

} // namespace
