/*
 * Runs the whole window program on a stored profile and checks what it leaves in the file. Each
 * test hands runApplication a callback that works the window's controls and ends by closing it;
 * the file is then read back, in the last test also while the window is still open.
 */
#include "settings/ProfileStore.h"
#include "support/Loopback.h"
#include "support/WindowProgram.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kName = QStringLiteral("tresqual");

void runApplication(const std::function<void(QWidget *)> &operate)
{
    runWindowProgram(kName, operate);
}

// sendEvent delivers the key before it returns and does not take ownership, so the event can live
// on the stack.
void pressKey(QWidget *target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

TEST(StartUp, FirstRunStoresEveryValue)
{
    runApplication([](QWidget *window) { pressKey(window, Qt::Key_Escape); });

    QSettings stored(ProfileStore(kName).filePath(), QSettings::IniFormat);
    stored.beginGroup(QStringLiteral("Settings"));
    // One server port, five addresses, five client ports, SourceAllow and JournalLimitMiB make 13.
    // The count also proves that SourceAllow is stored, since a missing key would read as empty
    // below.
    EXPECT_EQ(stored.childKeys().size(), 13);
    EXPECT_EQ(stored.value(QStringLiteral("Port4ZOLT")).toString(), QStringLiteral("1234"));
    EXPECT_EQ(stored.value(QStringLiteral("SourceAllow")).toString(), QString());
    EXPECT_EQ(stored.value(QStringLiteral("JournalLimitMiB")).toString(), QStringLiteral("1024"));
    for (const char *n : {"01", "02", "03", "04", "05"}) {
        EXPECT_EQ(stored.value(QStringLiteral("Address4Tablo") + QLatin1String(n)).toString(),
                  QStringLiteral("0.0.0.0"));
        EXPECT_EQ(stored.value(QStringLiteral("Port4Tablo") + QLatin1String(n)).toString(),
                  QStringLiteral("1234"));
    }
}

TEST(StartUp, StoresWhatTheControlsShowedWhenClosed)
{
    RelaySettings before;
    before.m_strClientAddress[2] = QStringLiteral("300.1.2.3");
    ProfileStore(kName).save(before);

    runApplication([](QWidget *window) {
        window->findChild<QLineEdit *>(QStringLiteral("serverPort"))
            ->setText(QStringLiteral("4000"));
        window->close();
    });

    const RelaySettings after = ProfileStore(kName).load();
    EXPECT_EQ(after.m_nServerPort, 4000);
    // The address was never edited, yet closing stores it as its control showed it: 300 became 44,
    // which is 300 - 256.
    EXPECT_EQ(after.m_strClientAddress[2], QStringLiteral("44.1.2.3"));
}

// Start writes what the fields hold at once, so that a process killed in the middle of a match
// (or a display that goes away) loses nothing that was typed before it.
TEST(StartUp, StartStoresWhatTheFieldsHoldBeforeTheWindowCloses)
{
    // Starts from default settings, so the ports found later can only come from the fields.
    ProfileStore(kName).save(RelaySettings());
    const QString port = QString::number(loopback::freePort());
    QByteArray storedWhileRunning;
    runApplication([&](QWidget *window) {
        window->findChild<QLineEdit *>(QStringLiteral("serverPort"))->setText(port);
        window->findChild<QLineEdit *>(QStringLiteral("clientPort4"))
            ->setText(QStringLiteral("5004"));
        window->findChild<QPushButton *>(QStringLiteral("startStop"))->click();
        // Must be read before close(), which stores the fields as well and would hide a Start that
        // did not. QFile sees the bytes on disk, whereas a QSettings in this process could also
        // show changes not yet written. If the file cannot be opened, the array stays empty and
        // both checks below fail.
        QFile file(ProfileStore(kName).filePath());
        if (file.open(QIODevice::ReadOnly)) {
            storedWhileRunning = file.readAll();
        }
        window->close();
    });
    EXPECT_TRUE(storedWhileRunning.contains("Port4ZOLT=" + port.toLatin1()))
        << storedWhileRunning.toStdString();
    EXPECT_TRUE(storedWhileRunning.contains("Port4Tablo04=5004"))
        << storedWhileRunning.toStdString();
}

} // namespace
