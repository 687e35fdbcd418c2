// The program itself, run as the operator's desktop runs it, ended by a signal.

#include "app/CTresqualApp.h"
#include "settings/ProfileStore.h"
#include "support/Loopback.h"
#include "support/Waiting.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// True when the process has a handler of its own for each of the three signals (SigCgt in
// /proc/<pid>/status), so that a signal sent now no longer ends it on the spot.
bool catchesTerminationSignals(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            const qulonglong caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
            const auto bit = [](int signalNumber) {
                return 1ull << (signalNumber - 1);
            };
            const qulonglong wanted = bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP);
            return (caught & wanted) == wanted;
        }
    }
    return false;
}

class SignalClose : public ::testing::TestWithParam<int>
{
};

// The window closes as by its close box: the process ends by itself, and the profile then
// holds all eleven values, each as the window showed it.
TEST_P(SignalClose, ClosesTheWindowAndStoresEveryValue)
{
    QTemporaryDir configHome;
    ASSERT_TRUE(configHome.isValid());
    const QString profilePath = configHome.path() + QStringLiteral("/Kelvarin/tresqual.conf");
    {
        QSettings profile(profilePath, QSettings::IniFormat);
        profile.beginGroup(QStringLiteral("Settings"));
        profile.setValue(QStringLiteral("Port4ZOLT"), QStringLiteral("4321"));
        profile.setValue(QStringLiteral("Address4Tablo01"), QStringLiteral("192.168.1.10"));
        profile.setValue(QStringLiteral("Port4Tablo01"), QStringLiteral("5001"));
        profile.setValue(QStringLiteral("Address4Tablo02"), QStringLiteral("300.1.2.3"));
        profile.setValue(QStringLiteral("Port4Tablo02"), QStringLiteral("-1"));
        profile.setValue(QStringLiteral("Port4Tablo03"), QStringLiteral("70000"));
        profile.setValue(QStringLiteral("Address4Tablo05"), QStringLiteral("10.0.0.5"));
    }

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TRESQUAL_EXECUTABLE), QStringList());
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return catchesTerminationSignals(program.processId()); }));

    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), GetParam()), 0);
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    QSettings stored(profilePath, QSettings::IniFormat);
    stored.beginGroup(QStringLiteral("Settings"));
    EXPECT_EQ(stored.childKeys().size(), 13);
    const std::pair<const char *, const char *> expected[] = {
        {"Port4ZOLT", "4321"},
        {"Address4Tablo01", "192.168.1.10"},
        {"Port4Tablo01", "5001"},
        {"Address4Tablo02", "44.1.2.3"},
        {"Port4Tablo02", "0"}, // -1 shows as 4294967295, which reads back as 0
        {"Address4Tablo03", "0.0.0.0"},
        {"Port4Tablo03", "70000"},
        {"Address4Tablo04", "0.0.0.0"},
        {"Port4Tablo04", "1234"},
        {"Address4Tablo05", "10.0.0.5"},
        {"Port4Tablo05", "1234"},
        {"SourceAllow", ""},
        {"JournalLimitMiB", "1024"},
    };
    for (const auto &[name, value] : expected) {
        EXPECT_EQ(stored.value(QLatin1String(name)).toString().toStdString(), value) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalClose, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &param) {
                             switch (param.param) {
                             case SIGTERM:
                                 return "Term";
                             case SIGINT:
                                 return "Int";
                             default:
                                 return "Hup";
                             }
                         });

// A signal while a message box is open in front of the window (here Start's own error box):
// the box closes as its OK button would, then the window, and the settings are stored.
TEST(SignalCloseWithABoxOpen, ClosesTheBoxThenTheWindow)
{
    const UniqueFd occupant = loopback::listenOn(0, INADDR_ANY);
    const int port = loopback::localPort(occupant.get());
    QString boxText;

    QTimer operatorActions;
    operatorActions.setInterval(10);
    QObject::connect(&operatorActions, &QTimer::timeout, [&] {
        auto *window = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!window || qobject_cast<QMessageBox *>(window) || !window->isVisible()) {
            return;
        }
        operatorActions.stop();
        window->findChild<QLineEdit *>(QStringLiteral("serverPort"))
            ->setText(QString::number(port));
        window->findChild<QPushButton *>(QStringLiteral("startStop"))->click();
    });
    QTimer signaller;
    signaller.setInterval(10);
    QObject::connect(&signaller, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            signaller.stop();
            boxText = box->text();
            ::raise(SIGTERM);
        }
    });
    operatorActions.start();
    signaller.start();
    CTresqualApp(QStringLiteral("tresqual")).InitInstance();

    EXPECT_TRUE(boxText.startsWith(QStringLiteral("Can't bind socket!"))) << boxText.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(ProfileStore(QStringLiteral("tresqual")).load().m_nServerPort, port);
}

} // namespace
