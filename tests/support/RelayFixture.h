#pragma once

#include "net/SocketOps.h"
#include "support/Loopback.h"
#include "support/MessageBoxes.h"
#include "support/Peers.h"
#include "support/TestDialog.h"
#include "support/Waiting.h"
#include "ui/IpAddressEdit.h"
#include "ui/ResourceIds.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The real window, opened, with helpers to drive it as an operator would.
class RelayTest : public ::testing::Test
{
protected:
    void SetUp() override { dialog.open(); }

    // Points scoreboard i at peer on 127.0.0.1 and sets its Connect box, before Start.
    void configureScoreboard(int i, const ScoreboardPeer &peer, bool tick = true)
    {
        dialog.m_ipClient[i]->setAddress(0x7F000001);
        dialog.m_editClientPort[i]->setText(QString::number(peer.port()));
        dialog.m_chkConnect[i]->setChecked(tick);
    }

    // Presses Start with a server port that is free.
    void start()
    {
        dialog.m_editServerPort->setText(QString::number(loopback::freePort()));
        dialog.m_btnStartStop->click();
        ASSERT_TRUE(engine().isRunning());
    }

    int serverPort() const { return engine().listeningPort(); }
    TestEngine &engine() const { return dialog.engine(); }

    // Connects a source and waits until the relay has accepted it.
    std::unique_ptr<SourcePeer> connectSource()
    {
        auto source = std::make_unique<SourcePeer>(serverPort());
        EXPECT_TRUE(source->connected());
        EXPECT_TRUE(waitFor([this] { return engine().isSourceConnected(); }));
        return source;
    }

    // True once scoreboard i's link is live.
    bool waitForLive(int i)
    {
        return waitFor([this, i] { return engine().linkState(i) == RelayEngine::LinkState::Live; });
    }

    // Appends count chunks of the pattern to the journal, as if they had been received.
    std::string seedJournal(int count, int size)
    {
        const std::string bytes = patternBytes(static_cast<std::size_t>(count * size), 7);
        for (int k = 0; k < count; ++k) {
            engine().testJournal().JournalAppend(bytes.data() + k * size, size);
        }
        return bytes;
    }

    QString status() const { return dialog.m_staticServerStatus->text(); }
    QString cell(int i) const { return dialog.m_editClientStatus[i]->text(); }
    // What the source has sent is received (as its arrival would do), then a tick runs.
    void tick()
    {
        engine().source().ReceiveAndForward();
        dialog.OnTimer(IDT_PUMP);
    }

    TestDialog dialog;
};
