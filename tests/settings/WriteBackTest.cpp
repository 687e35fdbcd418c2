// The window writes its settings back after every run into a file that the service reads too:
// what the operator did not change stays as it was, byte for byte, and the service still takes
// the file. And what the window shows of a row it cannot link.

#include "settings/ProfileStore.h"
#include "support/CheckConfig.h"
#include "support/RelayFixture.h"
#include "support/WindowProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

const QString kName = QStringLiteral("tresqual");

// A venue's file, as an operator writes one for the service: comments of both kinds, rows the
// window cannot show (serial, UDP, a host name, IPv6), one it can, a row beyond its five,
// values quoted and spaced as typed, and a group of someone else's.
const QByteArray kVenueFile = "; Hall A: the service and the operator's window share this file.\n"
                              "[Settings]\n"
                              "Port4ZOLT=1234\n"
                              "# the boards on lines and on UDP are the service's\n"
                              "Address4Tablo01=serial:/dev/ttyUSB0\n"
                              "Serial4Tablo01=9600, 8N1\n"
                              "Address4Tablo02=udp:239.1.2.3\n"
                              "Port4Tablo02=5010\n"
                              "Udp4Tablo02=ttl=2\n"
                              "Address4Tablo03 = board-c.hall.example\n"
                              "Port4Tablo03=4003\n"
                              "; the video wall\n"
                              "Address4Tablo04=127.0.0.1\n"
                              "Port4Tablo04=4001\n"
                              "Address4Tablo05=2001:db8::21\n"
                              "Port4Tablo05=\"5005\"\n"
                              "Address4Tablo07=10.0.0.7\n"
                              "Port4Tablo07=4007\n"
                              "SourceAllow=\"127.0.0.1, 10.1.2.0/24\"\n"
                              "JournalLimitMiB=64\n"
                              "\n"
                              "[Other]\n"
                              "name=value\n";

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeProfile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void runWindow(const std::function<void(QWidget *)> &operate)
{
    runWindowProgram(kName, operate);
}

void closeUntouched(QWidget *window)
{
    window->close();
}

// What tresqual-relayd --check-config says of the file at path: its exit status and output.
std::pair<int, QString> checkConfig(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral(TRESQUAL_RELAYD_EXECUTABLE), checkConfigArguments(path));
    EXPECT_TRUE(process.waitForFinished(20000));
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

TEST(WriteBack, TenRunsLeaveTheServicesFileAsItWas)
{
    const QString path = ProfileStore(kName).filePath();
    writeProfile(path, kVenueFile);
    ASSERT_EQ(checkConfig(path).first, 0) << checkConfig(path).second.toStdString();
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE(run);
        runWindow(closeUntouched);
        ASSERT_EQ(contentOf(path).toStdString(), kVenueFile.toStdString());
        const auto [exitCode, said] = checkConfig(path);
        EXPECT_EQ(exitCode, 0) << said.toStdString();
    }
}

TEST(WriteBack, APortTheOperatorChangesIsItsOneLineChanged)
{
    const QString path = ProfileStore(kName).filePath();
    writeProfile(path, kVenueFile);
    ASSERT_TRUE(
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    runWindow([](QWidget *window) {
        window->findChild<QLineEdit *>(QStringLiteral("clientPort4"))
            ->setText(QStringLiteral("4444"));
        window->close();
    });
    QByteArray expected = kVenueFile;
    expected.replace("Port4Tablo04=4001\n", "Port4Tablo04=4444\n");
    EXPECT_EQ(contentOf(path).toStdString(), expected.toStdString());
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << "the file keeps its mode";
    const auto [exitCode, said] = checkConfig(path);
    EXPECT_EQ(exitCode, 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("links scoreboard 4 at 127.0.0.1:4444")))
        << said.toStdString();
}

// A value of the window's that the file lacks is added at the end of the group, once, except in
// the rows that are the service's; what is there stays.
TEST(WriteBack, TheWindowsMissingValuesAreAddedOnceAtTheEndOfTheGroup)
{
    const QString path = ProfileStore(kName).filePath();
    const QByteArray partial = "[Settings]\n"
                               "Address4Tablo01=serial:/dev/ttyUSB0\n"
                               "; the last of the group\n"
                               "Address4Tablo02=udp:239.1.2.3\n"
                               "[Other]\n"
                               "name=value\n";
    writeProfile(path, partial);
    runWindow(closeUntouched);
    const QByteArray added = "Port4ZOLT=1234\n"
                             "Address4Tablo03=0.0.0.0\n"
                             "Port4Tablo03=1234\n"
                             "Address4Tablo04=0.0.0.0\n"
                             "Port4Tablo04=1234\n"
                             "Address4Tablo05=0.0.0.0\n"
                             "Port4Tablo05=1234\n"
                             "SourceAllow=\n"
                             "JournalLimitMiB=1024\n";
    QByteArray expected = partial;
    expected.insert(expected.indexOf("[Other]"), added);
    EXPECT_EQ(contentOf(path).toStdString(), expected.toStdString());
    runWindow(closeUntouched);
    EXPECT_EQ(contentOf(path).toStdString(), expected.toStdString());
}

// Rows the window cannot show: disabled, blank, their address as the tip, and a Connect box that
// links nothing, however it is ticked; the row it can show is shown and linked as always.
TEST(ForeignRowsShown, AreDisabledWithTheirAddressAsTheTip)
{
    TestDialog dialog(0, {QStringLiteral("serial:/dev/ttyUSB0"), QStringLiteral("udp:239.1.2.3"),
                          QStringLiteral("board-c.hall.example"), QStringLiteral("10.1.1.4"),
                          QStringLiteral("2001:db8::21")});
    dialog.open();
    for (int i : {0, 1, 2, 4}) {
        SCOPED_TRACE(i);
        IpAddressEdit *field = dialog.m_ipClient[i];
        EXPECT_FALSE(field->isEnabled());
        EXPECT_FALSE(dialog.m_chkConnect[i]->isEnabled());
        EXPECT_FALSE(dialog.m_chkConnect[i]->isChecked());
        EXPECT_EQ(field->toolTip(), dialog.m_strClientAddress[i]);
        EXPECT_EQ(field->accessibleDescription(), dialog.m_strClientAddress[i]);
        for (int k = 0; k < IpAddressEdit::kFieldCount; ++k) {
            EXPECT_EQ(field->field(k)->text(), QString()) << "never shown as 0.0.0.0";
        }
        EXPECT_EQ(dialog.ClientAddressToStore(i), dialog.m_strClientAddress[i]);
    }
    EXPECT_TRUE(dialog.m_ipClient[3]->isEnabled());
    EXPECT_TRUE(dialog.m_chkConnect[3]->isChecked());
    EXPECT_EQ(dialog.m_ipClient[3]->toolTip(), QString());

    dialog.m_chkConnect[3]->setChecked(false); // nothing to link there
    dialog.m_editServerPort->setText(QString::number(loopback::freePort()));
    dialog.m_btnStartStop->click();
    ASSERT_TRUE(dialog.engine().isRunning());
    // An assistive tool reaches a disabled box too: its toggle is taken back.
    dialog.m_chkConnect[0]->setChecked(true);
    EXPECT_FALSE(dialog.m_chkConnect[0]->isChecked());
    EXPECT_EQ(dialog.engine().linkState(0), RelayEngine::LinkState::None);
    EXPECT_FALSE(dialog.m_ipClient[0]->isEnabled());
    dialog.m_btnStartStop->click();
    EXPECT_FALSE(dialog.m_ipClient[2]->isEnabled()) << "Stop enables the rows it can show only";
    EXPECT_EQ(dialog.m_strClientAddress[2], QStringLiteral("board-c.hall.example"));
}

// A host name of one label shows as 0.0.0.0, as the window always showed it, and is kept as
// written unless the operator types an address over it.
TEST(ForeignRowsShown, AOneLabelHostNameIsKeptUnlessTypedOver)
{
    TestDialog dialog(0, {QStringLiteral("board7"), QStringLiteral("board8")});
    dialog.open();
    EXPECT_TRUE(dialog.m_ipClient[0]->isEnabled());
    dialog.m_ipClient[1]->setAddress(0x0A000008);
    dialog.ReadSettings();
    EXPECT_EQ(dialog.ClientAddressToStore(0), QStringLiteral("board7"));
    EXPECT_EQ(dialog.ClientAddressToStore(1), QStringLiteral("10.0.0.8"));
}

} // namespace
