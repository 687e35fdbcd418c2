/*
 * Follows the main window from start to end: the Connect boxes it ticks from stored addresses, a
 * network start that fails, the ways of closing it, and what Enter does on different controls.
 * Most tests drive a TestDialog directly. The closing tests run CTresqualApp instead, whose modal
 * window is operated from a timer, and then read the settings back through ProfileStore. Two
 * things reach beyond a single object: the process's descriptor limit, lowered and restored here,
 * and the profile named "tresqual".
 */
#include "app/CTresqualApp.h"
#include "settings/ProfileStore.h"
#include "support/Loopback.h"
#include "support/MessageBoxes.h"
#include "support/Peers.h"
#include "support/TestDialog.h"
#include "support/Waiting.h"
#include "ui/IpAddressEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <functional>

namespace {

// One starting address and the tick expected for it. The name becomes part of the test's name, so
// it must be unique and made of letters and digits.
struct StoredAddress
{
    const char *name;
    const char *address;
    bool ticked;
};

class ConnectBoxAtStart : public ::testing::TestWithParam<StoredAddress>
{
};

TEST_P(ConnectBoxAtStart, IsTickedOnlyForFourNonZeroParts)
{
    // Only the first scoreboard gets an address; the others stay empty, and the loop below expects
    // them unticked.
    TestDialog dialog(0, {QString::fromLatin1(GetParam().address)});
    dialog.open();
    EXPECT_EQ(dialog.m_chkConnect[0]->isChecked(), GetParam().ticked);
    // Ticking from code makes no link and locks nothing.
    EXPECT_FALSE((dialog.engine().linkState(0) == RelayEngine::LinkState::Live));
    EXPECT_TRUE(dialog.m_ipClient[0]->isEnabled());
    for (int i = 1; i < kClientCount; ++i) {
        EXPECT_FALSE(dialog.m_chkConnect[i]->isChecked());
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, ConnectBoxAtStart,
                         ::testing::Values(StoredAddress{"Complete", "192.168.1.10", true},
                                           StoredAddress{"ZeroThird", "192.168.0.1", false},
                                           StoredAddress{"ZeroMiddle", "10.0.0.5", false},
                                           StoredAddress{"Empty", "", false},
                                           StoredAddress{"AllZero", "0.0.0.0", false}),
                         [](const auto &param) { return param.param.name; });

// Lowers the limit of open descriptors so that the next one cannot be opened, and restores
// it when it goes.
class DescriptorsExhausted
{
public:
    DescriptorsExhausted()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        // dup returns the lowest free number. If 0 to 6 are open it gives 7, and a limit of 7 then
        // allows only numbers below 7, all of them taken. Descriptor 0 must be open for this to
        // work.
        const int lowestFree = dup(0);
        close(lowestFree);
        // Only the soft limit changes. Keeping the hard limit is what lets an unprivileged process
        // raise the soft one again.
        rlimit exhausted = m_saved;
        exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &exhausted);
    }
    ~DescriptorsExhausted() { restore(); }
    // May run twice, early by hand and again from the destructor; the second call sets the same
    // saved value.
    void restore() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

TEST(WindowStartUp, NetworkThatCannotStartIsReportedAndEndsTheDialog)
{
    TestDialog dialog;
    // The controls are created before the limit drops, so the shortage meets only OnInitDialog.
    dialog.CreateControls();
    BoxSeen seen;
    {
        DescriptorsExhausted exhausted;
        runAnswering([&dialog] { dialog.OnInitDialog(); },
                     [&](const BoxSeen &box) {
                         // The limit is lifted as soon as the box is seen, so that the code after
                         // it can open descriptors again.
                         exhausted.restore();
                         seen = box;
                     });
    }
    EXPECT_EQ(seen.caption, QStringLiteral("Tresqual"));
    // 24 is EMFILE on Linux, too many open files, which is the error the lowered limit produces.
    EXPECT_EQ(seen.text, QStringLiteral("Can't create WSAEvent!!!\r\nError = 24."));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_TRUE(dialog.m_bEndedDuringInit);
    EXPECT_FALSE(dialog.engine().listener().isWatching());
}

enum class Way { Escape, EnterInPortField, CloseBox };

class WindowClosing : public ::testing::TestWithParam<Way>
{
};

// Closing by any way, even while the server runs with a source and a scoreboard, closes
// every connection and stores what the controls showed.
TEST_P(WindowClosing, ClosesEverythingAndStoresWhatTheControlsShowed)
{
    ScoreboardPeer scoreboard;
    QTimer poller;
    poller.setInterval(10);
    // InitInstance below does not return while its modal window is open, so the window has to be
    // operated from a timer within that event loop.
    QObject::connect(&poller, &QTimer::timeout, [&] {
        auto *window = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!window || !window->isVisible()) {
            return;
        }
        // Stopped before anything else: the wait further down lets events through, and a running
        // timer would start this body again inside itself.
        poller.stop();
        auto *serverPort = window->findChild<QLineEdit *>(QStringLiteral("serverPort"));
        serverPort->setText(QString::number(loopback::freePort()));
        // The highest byte is the first part, so 0x7F000001 is 127.0.0.1. Address and port are
        // filled in before the tick and the click that use them.
        window->findChild<IpAddressEdit *>(QStringLiteral("clientAddress1"))
            ->setAddress(0x7F000001);
        window->findChild<QLineEdit *>(QStringLiteral("clientPort1"))
            ->setText(QString::number(scoreboard.port()));
        window->findChild<QCheckBox *>(QStringLiteral("connect1"))->setChecked(true);
        window->findChild<QPushButton *>(QStringLiteral("startStop"))->click();
        ASSERT_TRUE(waitFor([&] { return scoreboard.connections() == 1; }));

        // Entries made while the server runs are what gets stored.
        window->findChild<IpAddressEdit *>(QStringLiteral("clientAddress5"))
            ->setAddress(0x0A000105);
        // Above the highest port, 65535, yet expected to be stored unchanged.
        window->findChild<QLineEdit *>(QStringLiteral("clientPort5"))
            ->setText(QStringLiteral("70000"));
        // Differs from the port the server was started on, so the check below can tell the field's
        // text from the port in use. Setting text from code works on a locked field too.
        serverPort->setText(QStringLiteral("4321"));

        switch (GetParam()) {
        case Way::Escape: {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(window, &escape);
            break;
        }
        case Way::EnterInPortField: {
            // The server port field is locked while the server runs; a scoreboard's is not.
            auto *clientPort = window->findChild<QLineEdit *>(QStringLiteral("clientPort2"));
            clientPort->setFocus();
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(clientPort, &enter);
            break;
        }
        case Way::CloseBox:
            window->close();
            break;
        }
    });
    poller.start();
    CTresqualApp(QStringLiteral("tresqual")).InitInstance();

    EXPECT_TRUE(waitFor([&] { return scoreboard.closedByRelay(); }));
    // Must use the same name as the application above, or it would read another profile.
    const RelaySettings stored = ProfileStore(QStringLiteral("tresqual")).load();
    EXPECT_EQ(stored.m_nServerPort, 4321);
    EXPECT_EQ(stored.m_strClientAddress[0], QStringLiteral("127.0.0.1"));
    EXPECT_EQ(stored.m_nClientPort[0], scoreboard.port());
    EXPECT_EQ(stored.m_strClientAddress[4], QStringLiteral("10.0.1.5"));
    EXPECT_EQ(stored.m_nClientPort[4], 70000);
    EXPECT_EQ(stored.m_strClientAddress[1], QStringLiteral("0.0.0.0"));
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowClosing,
                         ::testing::Values(Way::Escape, Way::EnterInPortField, Way::CloseBox),
                         [](const auto &param) {
                             switch (param.param) {
                             case Way::Escape:
                                 return "Escape";
                             case Way::EnterInPortField:
                                 return "EnterInPortField";
                             case Way::CloseBox:
                                 // Leaves the switch for the final return, so every path of the
                                 // lambda returns a name.
                                 break;
                             }
                             return "CloseBox";
                         });

TEST(WindowKeys, EnterInTheServerPortFieldEndsTheDialog)
{
    TestDialog dialog;
    dialog.open();
    dialog.activateWindow();
    dialog.m_editServerPort->setFocus();
    ASSERT_TRUE(waitFor([&] { return dialog.m_editServerPort->hasFocus(); }));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // QLineEdit leaves Return unaccepted, so the event travels on to the dialog, which ends as
    // accepted.
    QApplication::sendEvent(dialog.m_editServerPort, &enter);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(WindowKeys, EnterOnTheFocusedStartButtonPressesIt)
{
    TestDialog dialog;
    dialog.open();
    // A free port is entered first, so that the start does not fail on one already in use.
    dialog.m_editServerPort->setText(QString::number(loopback::freePort()));
    dialog.activateWindow();
    dialog.m_btnStartStop->setFocus();
    ASSERT_TRUE(waitFor([&] { return dialog.m_btnStartStop->hasFocus(); }));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog.m_btnStartStop, &enter);
    // With the focus on the button, Enter must start the server and leave the window open, unlike
    // Enter in a field.
    EXPECT_TRUE(dialog.engine().isRunning());
    EXPECT_TRUE(dialog.isVisible());
}

} // namespace
