#include "UiSupport.h"
#include "support/Loopback.h"
#include "support/MessageBoxes.h"
#include "support/Peers.h"
#include "ui/AboutBox.h"
#include "ui/ResourceIds.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// What an About box showed while it was open.
struct AboutSeen
{
    int count = 0; // About boxes opened
    QString caption;
    QString text;
    QImage picture;
    bool modal = false;
    bool ownedByWindow = false;
    bool windowTickedMeanwhile = false;
};

// Runs action, which may open About boxes from a nested loop; each one is read, whileOpen is run,
// and the box is closed with its OK button once the window behind it has ticked (or after a
// generous deadline). The window ticks only when the relay changes, so whileOpen is what gives it
// a reason to.
AboutSeen runClosingAboutBoxes(
    UiDialog &dialog, const std::function<void()> &action,
    const std::function<void()> &whileOpen = [] {})
{
    AboutSeen seen;
    const QString marker = QStringLiteral("marker");
    QDeadlineTimer deadline;
    QTimer poller;
    poller.setInterval(5);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        auto *about = qobject_cast<AboutBox *>(QApplication::activeModalWidget());
        if (!about || !about->isVisible()) {
            return;
        }
        if (deadline.isForever()) {
            // Just opened: mark the status line, which the next tick rewrites.
            ++seen.count;
            seen.caption = about->windowTitle();
            seen.text = about->findChild<QLabel *>(QStringLiteral("aboutText"))->text();
            seen.picture =
                about->findChild<QLabel *>(QStringLiteral("aboutIcon"))->pixmap().toImage();
            seen.modal = about->isModal();
            seen.ownedByWindow = about->parentWidget() == &dialog;
            dialog.m_staticServerStatus->setText(marker);
            whileOpen();
            deadline.setRemainingTime(std::chrono::seconds(10));
            return;
        }
        const bool ticked = dialog.m_staticServerStatus->text() != marker;
        if (ticked || deadline.hasExpired()) {
            seen.windowTickedMeanwhile = ticked;
            deadline = QDeadlineTimer(QDeadlineTimer::Forever);
            about->findChild<QPushButton *>(QStringLiteral("aboutOk"))->click();
        }
    });
    deadline = QDeadlineTimer(QDeadlineTimer::Forever);
    poller.start();
    action();
    return seen;
}

QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(WindowMenu, AboutItemOpensTheAboutBoxWhileTheWindowGoesOnTicking)
{
    UiDialog dialog;
    dialog.open();
    ASSERT_TRUE(showActive(dialog));
    dialog.m_editServerPort->setText(QString::number(loopback::freePort()));
    dialog.m_btnStartStop->click();
    ASSERT_TRUE(dialog.engine().isRunning());
    SourcePeer source(dialog.engine().listeningPort());
    ASSERT_TRUE(waitFor([&dialog] { return dialog.engine().isSourceConnected(); }));

    QStringList items;
    const AboutSeen seen = runClosingAboutBoxes(
        dialog,
        [&] {
            // Chooses the About item from the menu once it is up.
            QTimer::singleShot(0, [&items] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu) {
                    return;
                }
                for (QAction *action : menu->actions()) {
                    items << action->text();
                }
                menu->setActiveAction(menu->actions().value(0));
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(menu, &enter);
            });
            const QPoint where(5, 5); // on the window, outside every field
            QContextMenuEvent request(QContextMenuEvent::Mouse, where, dialog.mapToGlobal(where));
            QApplication::sendEvent(&dialog, &request);
        },
        [&source] { source.send("abc"); });

    EXPECT_EQ(items, (QStringList{QStringLiteral("&About Tresqual..."),
                                  QStringLiteral("Allowed &sources...")}));
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.caption, QStringLiteral("About Tresqual"));
    EXPECT_EQ(seen.text, QStringLiteral("Tresqual, Version 1.0"));
    EXPECT_EQ(seen.picture.convertToFormat(QImage::Format_ARGB32), iconImage(dialog.m_hIcon));
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.ownedByWindow);
    EXPECT_TRUE(seen.windowTickedMeanwhile);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(WindowMenu, OnlyTheAboutCommandsOpenTheAboutBox)
{
    const std::pair<unsigned, int> commands[] = {
        {IDM_ABOUTBOX, 1}, {0x0015, 1}, {0x001F, 1}, {0x0000, 0},
        {0x0020, 0},       {0xF060, 0}, {0xF020, 0}, // the system's Close and Minimise
    };
    UiDialog dialog;
    dialog.open();
    for (const auto &[command, boxes] : commands) {
        const AboutSeen seen =
            runClosingAboutBoxes(dialog, [&dialog, command] { dialog.OnSysCommand(command, 0); });
        EXPECT_EQ(seen.count, boxes) << std::hex << command;
        EXPECT_TRUE(dialog.isVisible()) << std::hex << command;
    }
}

// The sources allowed: an entry that is neither an address nor a prefix is refused with a
// box that names it, and nothing changes; a good list is kept and reaches the engine at once.
TEST(WindowMenu, AllowedSourcesRefuseWhatIsNotAnAddressAndKeepTheRest)
{
    UiDialog dialog;
    dialog.open();
    dialog.m_strSourceAllow = QStringLiteral("10.0.0.0/8");
    int applied = 0;
    QObject::connect(&dialog, &CTresqualDlg::settingsApplied, [&applied] { ++applied; });

    struct Step
    {
        QString typed;
        QString refusedEntry; // empty: taken
    };
    const Step steps[] = {
        {QStringLiteral("192.168.1.7, 10.1.x.0/24"), QStringLiteral("10.1.x.0/24")},
        {QStringLiteral("10.1.2.0/33"), QStringLiteral("10.1.2.0/33")},
        {QStringLiteral("192.168.1.7 10.1.2.0/24"), QString()}};
    for (const Step &step : steps) {
        QStringList refusals;
        QTimer::singleShot(0, [&] {
            auto *edit = QApplication::activeModalWidget()->findChild<QLineEdit *>(
                QStringLiteral("sourceAllowList"));
            ASSERT_NE(edit, nullptr);
            edit->setText(step.typed);
            // The refusal comes in a box of its own, over the dialog.
            const BoxAnswerer answerer([&refusals](const BoxSeen &box) { refusals << box.text; });
            qobject_cast<QDialog *>(QApplication::activeModalWidget())->accept();
        });
        QTimer::singleShot(200, [] {
            if (auto *sources = QApplication::activeModalWidget();
                sources && sources->findChild<QLineEdit *>(QStringLiteral("sourceAllowList"))) {
                qobject_cast<QDialog *>(sources)->reject();
            }
        });
        dialog.OnSysCommand(IDM_SOURCEALLOW, 0);
        if (step.refusedEntry.isEmpty()) {
            EXPECT_TRUE(refusals.isEmpty());
            EXPECT_EQ(dialog.m_strSourceAllow, step.typed);
        } else {
            ASSERT_EQ(refusals.size(), 1) << step.typed.toStdString();
            EXPECT_TRUE(
                refusals[0].contains(QLatin1Char('"') + step.refusedEntry + QLatin1Char('"')))
                << refusals[0].toStdString();
            EXPECT_EQ(dialog.m_strSourceAllow, QStringLiteral("10.0.0.0/8"));
        }
    }
    EXPECT_EQ(applied, 1);
}

// A stored list that cannot be read lets nobody in, rather than anyone: one box at start names
// the entry and where to correct it, the text stays as stored, and no source is accepted until
// the operator corrects the list.
TEST(WindowMenu, UnreadableAllowedSourcesAcceptNoSourceUntilCorrected)
{
    UiDialog dialog;
    const QString stored = QStringLiteral("10.0.0.0/8, 127.0.0.l");
    dialog.m_strSourceAllow = stored;
    std::vector<BoxSeen> seen;
    runAnswering([&] { dialog.open(); }, [&seen](const BoxSeen &box) { seen.push_back(box); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, QStringLiteral("Tresqual"));
    EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(seen[0].text.contains(QStringLiteral("\"127.0.0.l\"")) &&
                seen[0].text.contains(QStringLiteral("\"Allowed sources...\"")))
        << seen[0].text.toStdString();

    const int port = loopback::freePort();
    dialog.m_editServerPort->setText(QString::number(port));
    dialog.m_btnStartStop->click();
    ASSERT_TRUE(dialog.engine().isRunning());
    SourcePeer refused(port);
    refused.send("junk");
    EXPECT_TRUE(waitFor([&] { return refused.closedByRelay(1); }));
    EXPECT_FALSE(dialog.engine().isSourceConnected());
    EXPECT_EQ(dialog.m_strSourceAllow, stored);

    QTimer::singleShot(0, [] {
        auto *sources = QApplication::activeModalWidget();
        sources->findChild<QLineEdit *>(QStringLiteral("sourceAllowList"))
            ->setText(QStringLiteral("10.0.0.0/8, 127.0.0.1"));
        qobject_cast<QDialog *>(sources)->accept();
    });
    dialog.OnSysCommand(IDM_SOURCEALLOW, 0);
    SourcePeer allowed(port);
    ASSERT_TRUE(allowed.send("match"));
    EXPECT_TRUE(waitFor([&] { return dialog.engine().journalBytes() == 5; }));
}

TEST(WindowMenu, AboutBoxEndsWithEnterOrEsc)
{
    BoundDialog dialog;
    for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
        AboutBox about(&dialog, dialog.m_hIcon);
        ASSERT_TRUE(showActive(about));
        pressKey(key);
        EXPECT_FALSE(about.isVisible()) << key;
        EXPECT_EQ(about.result(), key == Qt::Key_Return ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST(Icon, IsOne32By32PictureOfAtMost16ColoursUsedByTheWindow)
{
    const QImage image(QStringLiteral(":/res/tresqual.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_LE(image.colorCount(), 16);
    EXPECT_GT(image.colorCount(), 0);

    UiDialog dialog;
    dialog.open();
    EXPECT_FALSE(dialog.m_hIcon.isNull());
    EXPECT_EQ(iconImage(dialog.windowIcon()), iconImage(dialog.m_hIcon));
    EXPECT_EQ(iconImage(dialog.m_hIcon), image.convertToFormat(QImage::Format_ARGB32));
}

} // namespace
