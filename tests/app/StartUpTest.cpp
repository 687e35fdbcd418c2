#include "app/CTresqualApp.h"
#include "app/ProfileStore.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kName = QStringLiteral("tresqual");

// Runs the application's start-up; once its window is open, operate() is called on it.
void runApplication(const std::function<void(QWidget *)> &operate)
{
    QTimer poller;
    poller.setInterval(10);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (QWidget *window = QApplication::activeModalWidget(); window && window->isVisible()) {
            poller.stop();
            operate(window);
        }
    });
    poller.start();
    CTresqualApp application(kName);
    EXPECT_FALSE(application.InitInstance());
}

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
    EXPECT_EQ(after.m_strClientAddress[2], QStringLiteral("44.1.2.3"));
}

} // namespace
