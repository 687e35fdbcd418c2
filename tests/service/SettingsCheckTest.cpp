// tresqual-relayd --check-config on a table of settings files: every mistake named at once,
// one line each with its line in the file, key, value and reason, and the exit status that says
// whether the file can be used; warnings that leave it usable; a good file says what the relay
// would do. No password is ever shown, nor anything of a password's file.

#include "bridge/TestCertificates.h"
#include "service/ServiceProcess.h"
#include "support/CheckConfig.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QRegularExpression>

#include <functional>
#include <tuple>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct SettingsFile
{
    const char *name;
    const char *content; // the whole file
    int exitCode;
    QStringList problems;      // each mistake on standard error, after "tresqual-relayd: FILE"
    QStringList said = {};     // lines that standard output holds
    QStringList warnings = {}; // each warning on standard error, after "tresqual-relayd: FILE"
};

void PrintTo(const SettingsFile &file, std::ostream *stream)
{
    *stream << file.name;
}

class SettingsCheck : public ::testing::TestWithParam<SettingsFile>
{
};

// What --check-config says of a file.
struct Checked
{
    int exitCode = -1;
    QString output;       // standard output
    QStringList problems; // each mistake on standard error, after "tresqual-relayd: FILE"
    QStringList warnings; // each warning on standard error, after "tresqual-relayd: FILE"
};

void writeFile(const QString &path, const QByteArray &content,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile written(path);
    EXPECT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(content);
    written.close();
    EXPECT_TRUE(written.setPermissions(permissions));
}

// Runs --check-config on the settings file at path, with credentialsDirectory as systemd's
// $CREDENTIALS_DIRECTORY when given.
Checked checkFile(const QString &path, const QString &credentialsDirectory = {})
{
    Checked checked;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
    if (!credentialsDirectory.isEmpty()) {
        environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), credentialsDirectory);
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TRESQUAL_RELAYD_EXECUTABLE), checkConfigArguments(path));
    EXPECT_TRUE(process.waitForFinished(20000));
    checked.exitCode = process.exitCode();
    checked.output = QString::fromUtf8(process.readAllStandardOutput());
    const QString prefix = QStringLiteral("tresqual-relayd: ") + path;
    const QRegularExpression warning(QStringLiteral("^(:\\d+)?: warning: "));
    for (QString line :
         QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.startsWith(prefix)) << line.toStdString();
        line.remove(0, prefix.size());
        (warning.match(line).hasMatch() ? checked.warnings : checked.problems) << line;
    }
    return checked;
}

// The settings file is the operator's own, readable by everyone as a umask of 022 makes it.
Checked check(const QByteArray &content)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("relay.conf"));
    writeFile(path, content,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return checkFile(path);
}

TEST_P(SettingsCheck, NamesEveryMistakeOrSaysWhatTheRelayWouldDo)
{
    const SettingsFile &file = GetParam();
    const Checked checked = check(file.content);
    EXPECT_EQ(checked.exitCode, file.exitCode);
    EXPECT_EQ(checked.problems, file.problems);
    EXPECT_EQ(checked.warnings, file.warnings);
    // A password in a URL is never shown, right or wrong, under any key, in no part.
    EXPECT_FALSE(checked.output.contains(QStringLiteral("s3c")));
    EXPECT_FALSE(checked.problems.join(u'\n').contains(QStringLiteral("s3c")));
    EXPECT_FALSE(checked.warnings.join(u'\n').contains(QStringLiteral("s3c")));
    for (const QString &line : file.said) {
        EXPECT_TRUE(checked.output.contains(line)) << line.toStdString() << "\n"
                                                   << checked.output.toStdString();
    }
}

// Run as root, the check tests what needs access as the service's user: a device and a folder
// that root alone may use pass as root and not as that user, and the account says whom it
// checked as.
TEST(SettingsCheckUser, ChecksAccessAsTheUserItNames)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can check as another user";
    }
    QTemporaryDir folder;
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther));
    const QString device = folder.filePath(QStringLiteral("line"));
    ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    const QString path = folder.filePath(QStringLiteral("relay.conf"));
    writeFile(path,
              QStringLiteral("[Settings]\nAddress4Tablo01=serial:%1\nRecordTo=/root/tresqual-%2\n")
                  .arg(device)
                  .arg(::getpid())
                  .toUtf8(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const auto checkAs = [&](const char *user) {
        QProcess process;
        process.start(QStringLiteral(TRESQUAL_RELAYD_EXECUTABLE),
                      {QStringLiteral("--check-config"), QStringLiteral("--config"), path,
                       QStringLiteral("--user"), QLatin1String(user)});
        EXPECT_TRUE(process.waitForFinished(20000));
        return std::tuple{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                          QString::fromUtf8(process.readAllStandardError())};
    };
    const auto [rootExit, rootOutput, rootErrors] = checkAs("root");
    EXPECT_EQ(rootExit, 0) << rootErrors.toStdString();
    EXPECT_TRUE(rootOutput.contains(QStringLiteral("  checked as the user root\n")));
    EXPECT_TRUE(rootErrors.isEmpty()) << rootErrors.toStdString();

    const auto [exit, output, errors] = checkAs("nobody");
    EXPECT_EQ(exit, 78);
    EXPECT_TRUE(errors.contains(QStringLiteral(":3: RecordTo=/root/tresqual-%1: it does not exist, "
                                               "and the relay cannot make it in /root")
                                    .arg(::getpid())))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral(":2: warning: Address4Tablo01=serial:%1: the "
                                               "service cannot open it")
                                    .arg(device)))
        << errors.toStdString();

    const auto [unknownExit, unknownOutput, unknownErrors] = checkAs("tresqual-no-such-user");
    EXPECT_EQ(unknownExit, 2);
    EXPECT_EQ(unknownErrors,
              QStringLiteral("tresqual-relayd: --user tresqual-no-such-user: no such user\n"));
}

// Every example settings file that the package ships holds no mistake: at most the files it
// names (a password, an authority) are not on this machine.
TEST(SettingsCheckExamples, EachShippedExampleReadsWithoutAMistake)
{
    const QDir folder(QStringLiteral(TRESQUAL_EXAMPLES_DIR));
    const QStringList examples = folder.entryList({QStringLiteral("*.conf")}, QDir::Files);
    ASSERT_GE(examples.size(), 6);
    for (const QString &name : examples) {
        if (name == QLatin1String("keepalived.conf")) {
            continue; // keepalived's, not the relay's
        }
        SCOPED_TRACE(name.toStdString());
        const Checked checked = checkFile(folder.filePath(name));
        for (const QString &problem : checked.problems) {
            EXPECT_TRUE(problem.endsWith(QStringLiteral(": cannot be read: No such file or "
                                                        "directory")))
                << problem.toStdString();
        }
        if (checked.problems.isEmpty()) {
            EXPECT_EQ(checked.exitCode, 0);
        }
    }
}

// The account of a relay without a listener says nothing of who may be its source.
TEST(SettingsCheckAccount, SaysOnlyWhatApplies)
{
    const Checked checked =
        check("[Settings]\nSourceFrom=serial:/dev/null\nSourceAllow=10.0.0.0/8\n"
              "Address4Tablo01=127.0.0.1\n");
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_FALSE(checked.output.contains(QStringLiteral("allowed sources")));
    EXPECT_FALSE(checked.output.contains(QStringLiteral("takeover")));
    EXPECT_TRUE(check("[Settings]\nAddress4Tablo01=127.0.0.1\n")
                    .output.contains(QStringLiteral("allowed sources: any address")));
}

// Sixty-four boards on serial lines that are not there: fifty are named, in the file's order,
// and one line says how many more.
TEST(SettingsCheckLimits, NamesAtMostFiftyWarnings)
{
    QByteArray rows("[Settings]\n");
    for (int n = 1; n <= 64; ++n) {
        rows += QStringLiteral("Address4Tablo%1=serial:/dev/tresqual-absent-%1\n")
                    .arg(n, 2, 10, QChar(u'0'))
                    .toUtf8();
    }
    const Checked checked = check(rows);
    EXPECT_EQ(checked.exitCode, 0);
    ASSERT_EQ(checked.warnings.size(), 51);
    EXPECT_TRUE(checked.warnings[0].startsWith(QStringLiteral(":2: warning: Address4Tablo01=")));
    EXPECT_TRUE(checked.warnings[49].startsWith(QStringLiteral(":51: warning: Address4Tablo50=")));
    EXPECT_EQ(checked.warnings[50],
              QStringLiteral(": warning: and 14 further warnings, not listed"));
}

// A file larger than any settings file is not read, and a long value is not shown whole.
TEST(SettingsCheckLimits, RefusesAHugeFileAndShortensALongValue)
{
    QByteArray huge("[Settings]\nPort4ZOLT=47310\n;");
    huge.append(1024 * 1024, 'x');
    const Checked tooLarge = check(huge);
    EXPECT_EQ(tooLarge.exitCode, 78);
    EXPECT_EQ(
        tooLarge.problems,
        QStringList{QStringLiteral(": the file is larger than 1 MiB (%1 bytes): it is not read")
                        .arg(huge.size())});

    QByteArray longValue("[Settings]\nPort4ZOLT=");
    longValue.append(500 * 1024, '7');
    const Checked shortened = check(longValue);
    EXPECT_EQ(shortened.exitCode, 78);
    ASSERT_EQ(shortened.problems.size(), 1);
    EXPECT_LT(shortened.problems[0].size(), 400);
    EXPECT_TRUE(shortened.problems[0].contains(QStringLiteral("(512000 characters)")))
        << shortened.problems[0].toStdString();

    // The entry an allow-list refuses is quoted in the reason, shortened as the value is.
    for (const char *key : {"SourceAllow", "BoardAllow", "FollowerAllow"}) {
        const Checked entry =
            check(QByteArray("[Settings]\n") + key + "=10.0.0.0/8 " + QByteArray(5000, 'y'));
        ASSERT_EQ(entry.problems.size(), 1) << key;
        EXPECT_LT(entry.problems[0].size(), 700) << entry.problems[0].toStdString();
        EXPECT_TRUE(
            entry.problems[0].contains(QStringLiteral("... (5000 characters)\" is neither")))
            << entry.problems[0].toStdString();
    }
}

const QString kPortReason = QStringLiteral(": not a port number from 1 to 65535");
const QString kNoScoreboard =
    QStringLiteral(": warning: no scoreboard is linked and PublishTo names no stream: the relay "
                   "would pass the stream on to nothing (Address4Tablo01= links the first "
                   "scoreboard)");
const QString kReadablePassword =
    QStringLiteral(" writes a password in a file that every user may read: make the file "
                   "readable by the service alone (chmod o-r), or name the password with "
                   "RedisPasswordFile");
const QString kTypeReason =
    QStringLiteral(": a value written as a type (@ByteArray(...), @Variant(...), @Invalid()...) "
                   "is no setting: write it as plain text");
const QString kCommentReason =
    QStringLiteral(": the value goes on with a comment; a comment must stand on a line of its own, "
                   "starting with ; or #");
const QString kAddressReason =
    QStringLiteral(": not an IPv4 address in dotted-quad form, such as 192.168.1.20, nor an IPv6 "
                   "address such as 2001:db8::21, nor a host name such as board-a.hall.example");

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsCheck,
    ::testing::Values(
        // The README's spelling of the list, unquoted with commas; rows with a 0 in their
        // address are linked, 0.0.0.0 is not.
        SettingsFile{
            "GoodFile",
            "[Settings]\nPort4ZOLT=47310\nAddress4Tablo01=127.0.0.1\n"
            "Address4Tablo02=192.168.0.20\nPort4Tablo02=5000\nAddress4Tablo03=0.0.0.0\n"
            "Address4Tablo64=10.0.0.64\nSourceAllow=10.1.2.0/24, 192.168.1.7\n"
            "JournalLimitMiB=0\nSourceTakeoverSeconds=0\nStopWhenSourceCloses=false\n"
            "[Window]\nOther=kept\n",
            0,
            {},
            {"settings OK", "listens on port 47310", "links scoreboard 1 at 127.0.0.1:1234",
             "links scoreboard 2 at 192.168.0.20:5000", "links scoreboard 64 at 10.0.0.64:1234",
             "scoreboard 3 (0.0.0.0:1234) not linked: 0.0.0.0 stands for no address",
             "allowed sources: 10.1.2.0/24, 192.168.1.7", "journal limit: none",
             "after 0 s of silence", "status page: http://127.0.0.1:8470/"}},
        // Serial lines and UDP destinations, their settings quoted or written as a list; a device
        // that is not there is a board that is down, warned of; the port of a serial row is
        // not read.
        SettingsFile{
            "SerialAndUdpRows",
            "[Settings]\nAddress4Tablo01=serial:/dev/tresqual-no-such-line\n"
            "Address4Tablo02=\"serial:/dev/null\"\nSerial4Tablo02=\"19200,7E1,rtscts\"\n"
            "Port4Tablo02=nonsense\nAddress4Tablo03=udp:239.1.2.3\nPort4Tablo03=5010\n"
            "Udp4Tablo03=ttl=2, if=127.0.0.1\nAddress4Tablo04=udp:192.168.1.40\nPort4Tablo04=1234\n"
            "Address4Tablo05=serial:/dev/null\nSerial4Tablo05=115200, 8N1, rs485\n",
            0,
            {},
            {"links scoreboard 1 at serial:/dev/tresqual-no-such-line (9600,8N1)",
             "links scoreboard 2 at serial:/dev/null (19200,7E1,rtscts)",
             "links scoreboard 3 at udp:239.1.2.3:5010 (ttl=2,if=127.0.0.1, live only)",
             "links scoreboard 4 at udp:192.168.1.40:1234 (ttl=1, live only)",
             "links scoreboard 5 at serial:/dev/null (115200,8N1,rs485)"},
            {":2: warning: Address4Tablo01=serial:/dev/tresqual-no-such-line: the device is not "
             "there (No such file or directory): the line is down until it appears"}},
        // Each named as its line writes it, in the file's order, the warnings beside them.
        SettingsFile{
            "SerialAndUdpMistakes",
            "[Settings]\nAddress4Tablo01=serial:/dev/ttyUSB0\nSerial4Tablo01=9600,9N1\n"
            "Address4Tablo02=udp:239.1.2.3\nUdp4Tablo02=ttl=300\n"
            "Address4Tablo03=192.168.1.20\nSerial4Tablo03=9600,8N1\n"
            "Address4Tablo04=serial:ttyUSB0\nAddress4Tablo05=udp:255.255.255.255\n"
            "Address4Tablo06=udp:239.1.2.3\nUdp4Tablo06=if=eth0\n",
            78,
            {":3: Serial4Tablo01=9600,9N1: \"9N1\" is no framing: data bits 5 to 8, parity N, E "
             "or O, stop bits 1 or 2, such as 8N1",
             ":4: Address4Tablo02=udp:239.1.2.3: a UDP destination needs its port: write it in "
             "Port4Tablo02",
             ":5: Udp4Tablo02=ttl=300: \"300\" is no ttl from 0 to 255",
             ":7: Serial4Tablo03=9600,8N1: serves a serial: address only, and Address4Tablo03 "
             "names none",
             ":8: Address4Tablo04=serial:ttyUSB0: not the absolute path of a serial device, such "
             "as serial:/dev/ttyUSB0",
             ":9: Address4Tablo05=udp:255.255.255.255: not a unicast or multicast IPv4 address, "
             "such as udp:239.1.2.3 or udp:192.168.1.40",
             ":10: Address4Tablo06=udp:239.1.2.3: a UDP destination needs its port: write it in "
             "Port4Tablo06",
             ":11: Udp4Tablo06=if=eth0: \"eth0\" is no IPv4 address of an interface, such as "
             "10.0.0.5"},
            {},
            {":2: warning: Address4Tablo01=serial:/dev/ttyUSB0: the device is not there (No such "
             "file or directory): the line is down until it appears"}},
        // How much of the past each row is sent when it links: its own, or its kind's default,
        // said where it is not the whole run.
        SettingsFile{
            "ReplayRows",
            "[Settings]\nAddress4Tablo01=127.0.0.1\nReplay4Tablo01=live\n"
            "Address4Tablo02=serial:/dev/null\nReplay4Tablo02=30\n"
            "Address4Tablo03=udp:239.1.2.3\nPort4Tablo03=5010\nReplay4Tablo03=RUN\n"
            "Address4Tablo04=127.0.0.2\nReplay4Tablo04=run\nAddress4Tablo05=serial:/dev/null\n",
            0,
            {},
            {"links scoreboard 1 at 127.0.0.1:1234; sent nothing from before when it links\n",
             "links scoreboard 2 at serial:/dev/null (9600,8N1); sent the last 30 s when it links",
             "links scoreboard 3 at udp:239.1.2.3:5010 (ttl=1); sent the whole run when it links",
             "links scoreboard 4 at 127.0.0.2:1234\n",
             "links scoreboard 5 at serial:/dev/null (9600,8N1); sent the last 5 s when it links"}},
        SettingsFile{"ReplayMistakes",
                     "[Settings]\nAddress4Tablo01=127.0.0.1\nReplay4Tablo01=5s\n"
                     "Replay4Tablo02=-3\n",
                     78,
                     {":3: Replay4Tablo01=5s: neither run (the whole run), live (nothing from "
                      "before) nor a number of seconds from 0 to 86400",
                      ":4: Replay4Tablo02=-3: neither run (the whole run), live (nothing from "
                      "before) nor a number of seconds from 0 to 86400"}},
        SettingsFile{"SerialSource",
                     "[Settings]\nSourceFrom=serial:/dev/null\nSourceSerial=\"19200,8N1\"\n"
                     "SourceQuietSeconds=30\nAddress4Tablo01=127.0.0.1\n",
                     0,
                     {},
                     {"takes its source from the serial line /dev/null (19200,8N1; a new run "
                      "after 30 s of quiet) and listens on no port"}},
        // Without a listener, what only the listener reads is said not to apply, and the
        // account leaves it out.
        SettingsFile{"ListenerKeysWithoutAListener",
                     "[Settings]\nSourceFrom=serial:/dev/null\nPort4ZOLT=4001\n"
                     "SourceAllow=10.0.0.0/8\nSourceTakeoverSeconds=9\nAddress4Tablo01=127.0.0.1\n",
                     0,
                     {},
                     {"takes its source from the serial line /dev/null"},
                     {":3: warning: Port4ZOLT=4001: not used, the source comes from "
                      "serial:/dev/null",
                      ":4: warning: SourceAllow=10.0.0.0/8: not used, the source comes from "
                      "serial:/dev/null",
                      ":5: warning: SourceTakeoverSeconds=9: not used, the source comes from "
                      "serial:/dev/null"}},
        SettingsFile{"SerialSourceMistakes",
                     "[Settings]\nSourceSerial=9600,8N1\nSourceQuietSeconds=-1\n"
                     "Address4Tablo01=127.0.0.1\n",
                     78,
                     {":2: SourceSerial=9600,8N1: serves a serial source only, and SourceFrom "
                      "names none (SourceFrom=serial:/dev/ttyS0)",
                      ":3: SourceQuietSeconds=-1: not a number of seconds from 0 to 86400",
                      ":3: SourceQuietSeconds=-1: serves a serial source only, and SourceFrom "
                      "names none (SourceFrom=serial:/dev/ttyS0)"}},
        SettingsFile{"FollowerPort",
                     "[Settings]\nFollowerListen=[::]:8471\nFollowerAllow=10.0.0.3 10.0.0.4\n"
                     "Address4Tablo01=127.0.0.1\n",
                     0,
                     {},
                     {"standbys may follow on [::]:8471: 10.0.0.3 10.0.0.4",
                      "follower link: plain TCP, in clear"},
                     {":2: warning: FollowerListen=[::]:8471: the follower link carries the match "
                      "in clear: RedisCaFile, "
                      "RedisCertFile and RedisKeyFile make it TLS"}},
        SettingsFile{"FollowerPortNobody",
                     "[Settings]\nFollowerListen=10.0.0.2:8471\nAddress4Tablo01=127.0.0.1\n",
                     0,
                     {},
                     {"standbys may follow on 10.0.0.2:8471: none yet, FollowerAllow names none"},
                     {":2: warning: FollowerListen=10.0.0.2:8471: the follower link carries the "
                      "match in clear: RedisCaFile, "
                      "RedisCertFile and RedisKeyFile make it TLS"}},
        SettingsFile{
            "Standby",
            "[Settings]\nFollowFrom=relay-a.hall.example:8471\nAddress4Tablo01=127.0.0.1\n",
            0,
            {},
            {"a standby: follows the relay at relay-a.hall.example:8471, and links no "
             "scoreboard and takes no source while it does"},
            {":2: warning: FollowFrom=relay-a.hall.example:8471: the follower link carries the "
             "match in clear: RedisCaFile, "
             "RedisCertFile and RedisKeyFile make it TLS"}},
        SettingsFile{"Pair",
                     "[Settings]\nFollowFrom=10.0.0.3:8471\nActiveWhileHolding=10.0.0.10\n"
                     "Address4Tablo01=127.0.0.1\n",
                     0,
                     {},
                     {"active while this machine holds 10.0.0.10, and listens for the source "
                      "there; otherwise a standby that follows the relay at 10.0.0.3:8471"},
                     {":2: warning: FollowFrom=10.0.0.3:8471: the follower link carries the match "
                      "in clear: RedisCaFile, "
                      "RedisCertFile and RedisKeyFile make it TLS"}},
        SettingsFile{"PairMistakes",
                     "[Settings]\nActiveWhileHolding=0.0.0.0\nAddress4Tablo01=127.0.0.1\n",
                     78,
                     {":2: ActiveWhileHolding=0.0.0.0: not an IPv4 or IPv6 address of one host, "
                      "such as 10.0.0.10, nor empty",
                      ":2: ActiveWhileHolding=0.0.0.0: needs FollowFrom: the relay to follow while "
                      "another machine holds the address"}},
        SettingsFile{"StandbyMistakes",
                     "[Settings]\nFollowFrom=10.0.0.2\nAddress4Tablo01=127.0.0.1\n",
                     78,
                     {":2: FollowFrom=10.0.0.2: not a host and port such as 10.0.0.2:8471, "
                      "relay-a.hall.example:8471 or [2001:db8::2]:8471, nor empty"}},
        SettingsFile{"StandbyBesideAStream",
                     "[Settings]\nFollowFrom=10.0.0.2:8471\nSourceFrom=redis://10.0.0.5/k\n",
                     78,
                     {":2: FollowFrom=10.0.0.2:8471: a standby takes its source from the relay it "
                      "follows: not beside SourceFrom"}},
        SettingsFile{"FollowerPortMistakes",
                     "[Settings]\nFollowerListen=::8471\nFollowerAllow=10.0.0.0/33\n"
                     "Address4Tablo01=127.0.0.1\n",
                     78,
                     {":2: FollowerListen=::8471: not an address and port such as 10.0.0.2:8471 "
                      "or [::]:8471, nor empty",
                      ":3: FollowerAllow=10.0.0.0/33: \"10.0.0.0/33\" is neither an IPv4 or IPv6 "
                      "address nor a prefix such as 10.1.2.0/24 or 2001:db8::/32"}},
        SettingsFile{"QuotedListWithSpaces",
                     "[Settings]\nSourceAllow=\"10.1.2.0/24 192.168.1.7\"\n",
                     0,
                     {},
                     {"allowed sources: 10.1.2.0/24 192.168.1.7", "listens on port 1234"},
                     {kNoScoreboard}},
        SettingsFile{
            "EmptyFile", "", 78, {": the file has no [Settings] group with settings in it"}},
        SettingsFile{"OtherGroupsOnly",
                     "[Window]\nPort4ZOLT=1\n",
                     78,
                     {": the file has no [Settings] group with settings in it"}},
        SettingsFile{"MisspelledKeys",
                     "[Settings]\nPort4Zolt=47310\nAdress4Tablo01=10.0.0.1\nColour=red\n",
                     78,
                     {":2: Port4Zolt=47310: unknown key; did you mean Port4ZOLT?",
                      ":3: Adress4Tablo01=10.0.0.1: unknown key; did you mean Address4Tablo01?",
                      ":4: Colour=red: unknown key"}},
        SettingsFile{
            "ScoreboardBeyondTheLast",
            "[Settings]\nAddress4Tablo65=10.0.0.65\nPort4Tablo00=1\n",
            78,
            {":2: Address4Tablo65=10.0.0.65: no such scoreboard: they are numbered 01 to 64",
             ":3: Port4Tablo00=1: no such scoreboard: they are numbered 01 to 64"}},
        SettingsFile{
            "ServerPorts", "[Settings]\nPort4ZOLT=abc\n", 78, {":2: Port4ZOLT=abc" + kPortReason}},
        SettingsFile{"ServerPortOutOfRange",
                     "[Settings]\nPort4ZOLT=70000\n",
                     78,
                     {":2: Port4ZOLT=70000" + kPortReason}},
        SettingsFile{
            "ServerPortZero", "[Settings]\nPort4ZOLT=0\n", 78, {":2: Port4ZOLT=0" + kPortReason}},
        SettingsFile{"ServerPortNegative",
                     "[Settings]\nPort4ZOLT=-5\n",
                     78,
                     {":2: Port4ZOLT=-5" + kPortReason}},
        SettingsFile{"ScoreboardMistakes",
                     "[Settings]\nAddress4Tablo01=300.1.1.1\nAddress4Tablo02=10.0.0.2\n"
                     "Port4Tablo02=70000\nAddress4Tablo03=host_example\nAddress4Tablo04=10.1.2\n",
                     78,
                     {":2: Address4Tablo01=300.1.1.1" + kAddressReason,
                      ":4: Port4Tablo02=70000" + kPortReason,
                      ":5: Address4Tablo03=host_example" + kAddressReason,
                      ":6: Address4Tablo04=10.1.2" + kAddressReason}},
        // Scoreboards by name and by IPv6 address, written back with brackets; the listener on
        // one address; IPv6 sources.
        SettingsFile{
            "NamesAndIpv6",
            "[Settings]\nAddress4Tablo01=board-a.hall.example\n"
            "Address4Tablo02=2001:DB8::21\nPort4Tablo02=5000\nAddress4Tablo03=::\n"
            "Address4Tablo04=ff02::1\nAddress4Tablo05=board-b.\n"
            "Address4Tablo06=::ffff:10.0.0.6\nListenAddress=::1\n"
            "SourceAllow=2001:db8::/32 10.0.0.0/8 ::1\n",
            0,
            {},
            {"listens on port 1234 of ::1", "links scoreboard 1 at board-a.hall.example:1234",
             "links scoreboard 2 at [2001:DB8::21]:5000",
             "scoreboard 3 ([::]:1234) not linked: :: stands for no address",
             "scoreboard 4 ([ff02::1]:1234) not linked: a multicast address is no single "
             "scoreboard's",
             "links scoreboard 5 at board-b.:1234", "links scoreboard 6 at [::ffff:10.0.0.6]:1234",
             "allowed sources: 2001:db8::/32 10.0.0.0/8 ::1"}},
        SettingsFile{"ListenAddressEveryIpv4Address",
                     "[Settings]\nAddress4Tablo01=10.0.0.1\nListenAddress=0.0.0.0\n",
                     0,
                     {},
                     {"listens on port 1234 of 0.0.0.0"}},
        // Every spelling that is neither an address nor a name is named, each on its line, in
        // the file's order; an address with a port says where the port goes.
        SettingsFile{"AddressSpellingMistakes",
                     "[Settings]\nAddress4Tablo01=2001:db8:::1\nAddress4Tablo02=[::1]\n"
                     "Address4Tablo03=fe80::1%eth0\nAddress4Tablo04=-board.example\n"
                     "Address4Tablo05=board..example\nAddress4Tablo06=10.0.0.1:5000\n"
                     "ListenAddress=any\nSourceAllow=2001:db8::/129\n",
                     78,
                     {":2: Address4Tablo01=2001:db8:::1" + kAddressReason,
                      ":3: Address4Tablo02=[::1]" + kAddressReason,
                      ":4: Address4Tablo03=fe80::1%eth0" + kAddressReason,
                      ":5: Address4Tablo04=-board.example" + kAddressReason,
                      ":6: Address4Tablo05=board..example" + kAddressReason,
                      ":7: Address4Tablo06=10.0.0.1:5000: an address and a port: put the port in "
                      "Port4Tablo06 (Address4Tablo06=10.0.0.1, Port4Tablo06=5000)",
                      ":8: ListenAddress=any: not an IPv4 or IPv6 address such as :: (every "
                      "address), 0.0.0.0 (every IPv4 address) or 192.168.1.5",
                      ":9: SourceAllow=2001:db8::/129: \"2001:db8::/129\" is neither an IPv4 or "
                      "IPv6 address nor a prefix such as 10.1.2.0/24 or 2001:db8::/32"}},
        // Addresses of this machine that no interface has (a slip, most often): warned of, the
        // settings usable.
        SettingsFile{"AddressesNoInterfaceHas",
                     "[Settings]\nListenAddress=192.0.2.77\nAddress4Tablo01=udp:239.1.2.3\n"
                     "Udp4Tablo01=ttl=2, if=192.0.2.78\nAddress4Tablo02=udp:239.1.2.4\n"
                     "Udp4Tablo02=if=127.0.0.1\nPort4Tablo01=5010\nPort4Tablo02=5010\n",
                     0,
                     {},
                     {"listens on port 1234 of 192.0.2.77"},
                     {":2: warning: ListenAddress=192.0.2.77: no interface of this machine has "
                      "this address now: the source reaches the listener there only once one "
                      "does",
                      ":4: warning: Udp4Tablo01=ttl=2,if=192.0.2.78: no interface of this machine "
                      "has the address 192.0.2.78 now: the scoreboard's datagrams cannot leave by "
                      "it until one does"}},
        // A number past its range is refused with the range named.
        SettingsFile{"RecordingLimitPastItsRange",
                     "[Settings]\nAddress4Tablo01=10.0.0.1\nRecordLimitMiB=1099511627777\n",
                     78,
                     {":3: RecordLimitMiB=1099511627777: not a number of MiB from 0 to "
                      "1099511627776"}},
        // The words a reason quotes from the value are masked as the value is.
        SettingsFile{
            "PasswordInRefusedOptions",
            "[Settings]\nAddress4Tablo01=serial:/dev/null\nSerial4Tablo01=9:s3cret@x,8N1\n"
            "Address4Tablo02=udp:239.1.2.3\nPort4Tablo02=5000\nUdp4Tablo02=ttl=:s3cret@x\n",
            78,
            {":3: Serial4Tablo01=9:***@x,8N1: \"9:***@x\" is no speed from 50 to 4000000 "
             "baud (write speed,framing[,rtscts][,rs485], such as 9600,8N1)",
             ":6: Udp4Tablo02=ttl=:***@x: \":***@x\" is no ttl from 0 to 255"}},
        SettingsFile{"GuardMistakes",
                     "[Settings]\nSourceAllow=10.0.0.0/8, anyone\nJournalLimitMiB=-1\n"
                     "SourceTakeoverSeconds=soon\nStatusListen=localhost:8470\n"
                     "StopWhenSourceCloses=maybe\n",
                     78,
                     {":2: SourceAllow=10.0.0.0/8, anyone: \"anyone\" is neither an IPv4 or IPv6 "
                      "address nor a prefix such as 10.1.2.0/24 or 2001:db8::/32",
                      ":3: JournalLimitMiB=-1: not a number of MiB from 0 to 1073741824",
                      ":4: SourceTakeoverSeconds=soon: not a number of seconds from 0 to 86400",
                      ":5: StatusListen=localhost:8470: not an IPv4 address and port such as "
                      "127.0.0.1:8470, nor empty",
                      ":6: StopWhenSourceCloses=maybe: neither true nor false"}},
        // A relay that takes its source from one stream and publishes to another passes it on
        // to a further site.
        SettingsFile{"RedisStreams",
                     "[Settings]\nPublishTo=redis://:s3cret@10.0.0.5:6380/2/scores\n"
                     "SourceFrom=redis://10.0.0.6/league\n",
                     0,
                     {},
                     {"takes its source from the stream redis://10.0.0.6:6379/league and listens "
                      "on no port",
                      "publishes the journal to the stream redis://:***@10.0.0.5:6380/2/scores"},
                     {":2: warning: PublishTo" + kReadablePassword}},
        // The sentinels are listed with commas, which make no list of the value here.
        SettingsFile{"RedisSentinels",
                     "[Settings]\nPublishTo=redis-sentinel://10.0.0.5, 10.0.0.6:26380/hall/scores\n"
                     "SourceFrom=rediss-sentinel://s1.example.net,s2.example.net/league/2/final\n",
                     0,
                     {},
                     {"takes its source from the stream rediss-sentinel://s1.example.net:26379,"
                      "s2.example.net:26379/league/2/final and listens on no port",
                      "publishes the journal to the stream "
                      "redis-sentinel://10.0.0.5:26379,10.0.0.6:26380/hall/scores"}},
        SettingsFile{"RedisSentinelMistakes",
                     "[Settings]\nPublishTo=redis-sentinel://:s3cret@10.0.0.5,10.0.0.6/scores\n"
                     "SourceFrom=redis-sentinel://:s3cret@10.0.0.5,,10.0.0.6/m/scores\n",
                     78,
                     {":2: PublishTo=redis-sentinel://***: no master's name: the URL must go on "
                      "with /MASTER/KEY, the name holding only letters, digits, '.', '-' and '_'",
                      ":3: SourceFrom=redis-sentinel://***: sentinel 2: no host"}},
        // A URL that cannot be read is shown as its scheme alone: its password may be anywhere.
        SettingsFile{"RedisMistakes",
                     "[Settings]\nPublishTo=redis://:s3cret@10.0.0.5:port/scores\n"
                     "SourceFrom=redis://10.0.0.5/\n",
                     78,
                     {":2: PublishTo=redis://***: the port must be a number from 1 to 65535",
                      ":3: SourceFrom=redis://***: no stream key: the URL must end with /KEY"}},
        // Each spelling of a password that the settings reader changes or that a key's name
        // does not mark as one.
        SettingsFile{"PasswordUnderAMisspelledOrUnknownKey",
                     "[Settings]\npublishTo=redis://:s3cret@10.0.0.5/scores\n"
                     "Sourcefrom=redis://relay:s3cret@10.0.0.6/league\n"
                     "#PublishTo=redis://:s3cret@10.0.0.7/old\n"
                     "Backup=http://admin:s3cret@10.0.0.9/x\n",
                     78,
                     {":2: publishTo=redis://:***@10.0.0.5:6379/scores: unknown key; did you mean "
                      "PublishTo?",
                      ":3: Sourcefrom=redis://relay:***@10.0.0.6:6379/league: unknown key; did you "
                      "mean SourceFrom?",
                      ":4: #PublishTo=redis://:***@10.0.0.7:6379/old: unknown key; did you mean "
                      "PublishTo?",
                      ":5: Backup=http://admin:***@10.0.0.9/x: unknown key"}},
        SettingsFile{
            "HashTypedForAt",
            "[Settings]\nPublishTo=redis://:s3cret#10.0.0.5/scores\n"
            "SourceFrom=redis://s3cret#10.0.0.6/league\n",
            78,
            {":2: PublishTo=redis://***: no host",
             ":3: SourceFrom=redis://***: the host may hold only letters, digits, '.', '-' "
             "and '_', or an IPv6 address in brackets"}},
        // QSettings ends a value at ';' and makes a list of one with ','.
        SettingsFile{
            "SemicolonAndCommaInPasswords",
            "[Settings]\nPublishTo=redis://:s3c;ret@10.0.0.5/scores\n"
            "SourceFrom=redis://:s3c,ret@10.0.0.6/league\n",
            78,
            {":2: PublishTo=redis://***: the ';' in it starts a comment, which ends the value "
             "there: write a ';' in a password as %3B",
             ":3: SourceFrom=redis://:***@10.0.0.6:6379/league: the ',' in it makes a list "
             "of the value: write a ',' in a password as %2C"}},
        SettingsFile{"PercentEncodedPassword",
                     "[Settings]\nPublishTo=redis://:s3c%3Bret%2C@10.0.0.5/scores\n"
                     "[Bridge]\nPublishTo=redis://:s3cret@10.0.0.9/elsewhere\n",
                     0,
                     {},
                     {"publishes the journal to the stream redis://:***@10.0.0.5:6379/scores"},
                     {":2: warning: PublishTo" + kReadablePassword}},
        // Each reads as something other than text: SourceAllow would read as empty, anyone.
        SettingsFile{"ValuesWrittenAsTypes",
                     "[Settings]\nSourceAllow=@ByteArray(10.9.9.9)\nPort4ZOLT=@Invalid()\n"
                     "JournalLimitMiB=@Variant(x)\nAddress4Tablo01=@Rect(1 2 3 4)\n"
                     "PublishTo=\"@ByteArray(redis://:s3cret@10.0.0.5/scores)\"\n",
                     78,
                     {":2: SourceAllow=@ByteArray(10.9.9.9)" + kTypeReason,
                      ":3: Port4ZOLT=@Invalid()" + kTypeReason,
                      ":4: JournalLimitMiB=@Variant(x)" + kTypeReason,
                      ":5: Address4Tablo01=@Rect(1 2 3 4)" + kTypeReason,
                      ":6: PublishTo=\"@ByteArray(redis://***" + kTypeReason}},
        SettingsFile{"AnySourceSaidInSoManyWords",
                     "[Settings]\nSourceAllow=*\n",
                     0,
                     {},
                     {"allowed sources: any address"},
                     {kNoScoreboard}},
        SettingsFile{"RedisSameStreamBothWays",
                     "[Settings]\nPublishTo=redis://:s3cret@10.0.0.5/scores\n"
                     "SourceFrom=redis://10.0.0.5:6379/scores\n",
                     78,
                     {":3: SourceFrom=redis://10.0.0.5:6379/scores: the stream that PublishTo "
                      "writes: the relay would read its own entries back"}},
        // A comment after a value, after ';' or '#', is refused with the rule, whether the value
        // before it could be read or not, a row's and a URL's too; a '#' that begins a value is
        // no comment.
        SettingsFile{"CommentAfterAValue",
                     "[Settings]\nAddress4Tablo01=10.0.0.1\nPort4ZOLT=5 # seconds\n"
                     "SourceTakeoverSeconds=5 ; seconds\nJournalLimitMiB=#64\n"
                     "Port4Tablo01=4002 ; the late board\nAddress4Tablo02=10.0.0.2\n"
                     "Port4Tablo02=4003 # the later board\n"
                     "PublishTo=redis://:s3cret@10.0.0.5/scores ; the hall\n",
                     78,
                     {":3: Port4ZOLT=5 # seconds" + kCommentReason,
                      ":4: SourceTakeoverSeconds=5 ; seconds" + kCommentReason,
                      ":5: JournalLimitMiB=#64: not a number of MiB from 0 to 1073741824",
                      ":6: Port4Tablo01=4002 ; the late board" + kCommentReason,
                      ":8: Port4Tablo02=4003 # the later board" + kCommentReason,
                      ":9: PublishTo=redis://***" + kCommentReason}},
        // The last line of a key wins, across groups that come back; lines are counted as the
        // file has them, a value's continuation and comments included.
        SettingsFile{"KeysWrittenTwice",
                     "[Settings]\nPort4ZOLT=1000\nAddress4Tablo01=10.0.0.1\n[Window]\n"
                     "Port4ZOLT=7\n[Settings]\nPort4ZOLT=2000\nAddress4Tablo01=10.0.0.9\n",
                     0,
                     {},
                     {"listens on port 2000", "links scoreboard 1 at 10.0.0.9:1234"},
                     {":2: warning: Port4ZOLT is written on lines 2 and 7: the last one, on line "
                      "7, is used",
                      ":3: warning: Address4Tablo01 is written on lines 3 and 8: the last one, on "
                      "line 8, is used"}},
        SettingsFile{"MistakeOnTheLineThatWins",
                     "[Settings]\nAddress4Tablo01=10.0.0.1\nPort4ZOLT=1000\n; Port4ZOLT=3\n"
                     "SourceAllow=10.0.0.0/8 \\\n  10.1.0.0/16\nPort4ZOLT=abc\n",
                     78,
                     {":7: Port4ZOLT=abc" + kPortReason},
                     {},
                     {":3: warning: Port4ZOLT is written on lines 3 and 7: the last one, on line "
                      "7, is used"}},
        SettingsFile{"PasswordFileNotAnAbsolutePath",
                     "[Settings]\nAddress4Tablo01=10.0.0.1\nPublishTo=redis://10.0.0.5/scores\n"
                     "RedisPasswordFile=secrets/redis\n",
                     78,
                     {":4: RedisPasswordFile=secrets/redis: not an absolute path"}},
        SettingsFile{"PasswordFileForNoStream",
                     "[Settings]\nAddress4Tablo01=10.0.0.1\nRedisPasswordFile=/nonexistent/pw\n",
                     0,
                     {},
                     {"links scoreboard 1 at 10.0.0.1:1234"},
                     {":3: warning: RedisPasswordFile=/nonexistent/pw: neither PublishTo nor "
                      "SourceFrom names a Redis stream to use it"}},
        SettingsFile{"PasswordInTheUrlAndInAFile",
                     "[Settings]\nAddress4Tablo01=10.0.0.1\n"
                     "PublishTo=redis://:s3cret@10.0.0.5/scores\n"
                     "RedisPasswordFile=/etc/tresqual/redis-password\n",
                     78,
                     {":3: PublishTo=redis://:***@10.0.0.5:6379/scores: the URL writes a password, "
                      "and RedisPasswordFile names one too: keep one"}},
        SettingsFile{"TlsKeysMistyped",
                     "[Settings]\nAddress4Tablo01=10.0.0.1\n"
                     "PublishTo=rediss://10.0.0.5/scores\nRedisCaFile=certs/ca.pem\n"
                     "RedisServerName=redis example\n",
                     78,
                     {":4: RedisCaFile=certs/ca.pem: not an absolute path",
                      ":5: RedisServerName=redis example: not a host name or address, such as "
                      "redis.example.net"}},
        SettingsFile{"TlsKeysForAStreamInClear",
                     "[Settings]\nAddress4Tablo01=10.0.0.1\nPublishTo=redis://10.0.0.5/scores\n"
                     "RedisServerName=redis.example.net\n",
                     0,
                     {},
                     {"publishes the journal to the stream redis://10.0.0.5:6379/scores"},
                     {": warning: RedisCaFile, RedisCertFile, RedisKeyFile and RedisServerName "
                      "serve rediss:// URLs only, and neither PublishTo nor SourceFrom names one: "
                      "the link to Redis is in clear"}},
        // Boards that connect in are somewhere to pass the stream on to.
        SettingsFile{"BoardsThatConnectIn",
                     "[Settings]\nBoardListen=[::]:4100\nBoardAllow=10.1.0.0/16, 127.0.0.1\n"
                     "BoardLimit=500\nBoardBehindLimitMiB=8\nBoardReplay=live\n",
                     0,
                     {},
                     {"boards connect in on [::]:4100: allowed 10.1.0.0/16, 127.0.0.1, at most "
                      "500, cut 8 MiB behind, sent nothing from before"}},
        SettingsFile{"BoardsThatConnectInLetNobodyInWithoutAList",
                     "[Settings]\nBoardListen=0.0.0.0:4100\nBoardAllow=\n",
                     0,
                     {},
                     {"boards connect in on 0.0.0.0:4100: allowed nobody, at most 64, cut past "
                      "the journal's limit, sent the whole run"}},
        SettingsFile{"WebSocketDoor",
                     "[Settings]\nWebSocketListen=[::]:8480\nWebSocketOrigins=https://a.example "
                     "https://b.example\nBoardAllow=*\n",
                     0,
                     {},
                     {"WebSocket boards connect in on ws://[::]:8480/stream: Origins "
                      "https://a.example, https://b.example"}},
        SettingsFile{"WebSocketDoorMistakes",
                     "[Settings]\nWebSocketListen=8480\nWebSocketCertFile=/etc/tresqual/ws.crt\n",
                     78,
                     {":2: WebSocketListen=8480: not an address and port such as 0.0.0.0:8480 or "
                      "[::]:8480, nor empty",
                      ":3: WebSocketCertFile=/etc/tresqual/ws.crt: WebSocketCertFile and "
                      "WebSocketKeyFile go together: both for wss://, or neither"}},
        SettingsFile{
            "BoardsThatConnectInMistakes",
            "[Settings]\nBoardListen=board.example:4100\nBoardAllow=10.1.0.0/33\nBoardLimit=0\n"
            "BoardBehindLimitMiB=-1\n",
            78,
            {":2: BoardListen=board.example:4100: not an address and port such as 0.0.0.0:4100 or "
             "[::]:4100, nor empty",
             ":3: BoardAllow=10.1.0.0/33: \"10.1.0.0/33\" is neither an IPv4 or IPv6 address nor a "
             "prefix such as 10.1.2.0/24 or 2001:db8::/32, nor *",
             ":4: BoardLimit=0: not a number of clients from 1 to 100000",
             ":5: BoardBehindLimitMiB=-1: not a number of MiB, 0 or more"}}),
    [](const ::testing::TestParamInfo<SettingsFile> &row) { return std::string(row.param.name); });

// A folder of the test's own with a settings file (readable by its owner alone) whose PublishTo
// takes its password from the file at passwordPath.
struct PasswordSettings
{
    QTemporaryDir folder;
    QString settings = folder.filePath(QStringLiteral("relay.conf"));

    explicit PasswordSettings(const QString &passwordPath)
    {
        writeFile(settings, "[Settings]\nAddress4Tablo01=10.0.0.1\n"
                            "PublishTo=redis://10.0.0.5/scores\nRedisPasswordFile=" +
                                passwordPath.toUtf8() + "\n");
    }
    QString path(const char *name) const { return folder.filePath(QLatin1String(name)); }
};

// Whatever the password's file is, it is refused in one line that shows nothing of it, and
// none blocks the check: a pipe that nobody writes, a device that never ends, a huge file.
TEST(SettingsCheckPasswordFile, RefusesAHostileFileWithoutShowingIt)
{
    struct Case
    {
        const char *name;
        std::function<QString(const PasswordSettings &)> make; // makes the file, gives its path
        QString reason;
    };
    const auto written = [](const char *name, const QByteArray &content) {
        return [name, content](const PasswordSettings &at) {
            writeFile(at.path(name), content);
            return at.path(name);
        };
    };
    const std::vector<Case> cases{
        {"pipe",
         [](const PasswordSettings &at) {
             EXPECT_EQ(::mkfifo(QFile::encodeName(at.path("pipe")).constData(), 0600), 0);
             return at.path("pipe");
         },
         QStringLiteral("not a regular file")},
        {"device", [](const PasswordSettings &) { return QStringLiteral("/dev/zero"); },
         QStringLiteral("not a regular file")},
        {"folder", [](const PasswordSettings &at) { return at.folder.path(); },
         QStringLiteral("not a regular file")},
        {"huge", written("huge", QByteArray("s3c").append(5000, 'x')),
         QStringLiteral("larger than 4096 bytes (5003): not a password file")},
        {"dangling link",
         [](const PasswordSettings &at) {
             QFile::link(at.path("missing"), at.path("link"));
             return at.path("link");
         },
         QStringLiteral("cannot be read: No such file or directory")},
        {"empty", written("empty", "\n"), QStringLiteral("empty: it must hold the password")},
        {"two lines", written("two", "s3cret\ns3cond\n"),
         QStringLiteral("holds more than one line: it must hold the password alone")},
        {"NUL", written("nul", QByteArray("s3c\0ret", 7)),
         QStringLiteral("holds a NUL byte, which no password can")},
        {"not UTF-8", written("latin1", "s3c\xe9ret\n"), QStringLiteral("not UTF-8 text")},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const PasswordSettings settings(QStringLiteral("/placeholder"));
        const QString path = row.make(settings);
        writeFile(settings.settings, "[Settings]\nAddress4Tablo01=10.0.0.1\n"
                                     "PublishTo=redis://10.0.0.5/scores\nRedisPasswordFile=" +
                                         path.toUtf8() + "\n");
        const Checked checked = checkFile(settings.settings);
        EXPECT_EQ(checked.exitCode, 78);
        EXPECT_EQ(
            checked.problems,
            QStringList{QStringLiteral(":4: RedisPasswordFile=%1: %2").arg(path, row.reason)});
        EXPECT_FALSE(checked.problems.join(u'\n').contains(QStringLiteral("s3c")));
    }
    // Only where permissions bind: root reads any file.
    if (::geteuid() != 0) {
        const PasswordSettings settings(QStringLiteral("/placeholder"));
        writeFile(settings.path("secret"), "s3cret\n", {});
        QFile::link(settings.path("secret"), settings.path("link"));
        const PasswordSettings linked(settings.path("link"));
        const Checked checked = checkFile(linked.settings);
        EXPECT_EQ(checked.problems,
                  QStringList{QStringLiteral(":4: RedisPasswordFile=%1: cannot be read: "
                                             "Permission denied")
                                  .arg(settings.path("link"))});
    }
}

// The password is read from its file, and a file that every user may read is a warning that
// leaves the settings usable; so is a password in a URL of a settings file that they may read.
TEST(SettingsCheckPasswordFile, ReadsThePasswordAndWarnsWhereOthersMayReadIt)
{
    const QTemporaryDir folder;
    const QString password = folder.filePath(QStringLiteral("redis-password"));
    writeFile(password, "s3cret-from-a-file\r\n");
    const PasswordSettings settings(password);

    const Checked own = checkFile(settings.settings);
    EXPECT_EQ(own.exitCode, 0);
    EXPECT_EQ(own.problems, QStringList{});
    EXPECT_EQ(own.warnings, QStringList{});
    EXPECT_TRUE(own.output.contains(
        QStringLiteral("publishes the journal to the stream redis://:***@10.0.0.5:6379/scores")))
        << own.output.toStdString();
    EXPECT_TRUE(
        own.output.contains(QStringLiteral("Redis password from RedisPasswordFile ") + password));

    QFile::setPermissions(password, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const Checked shared = checkFile(settings.settings);
    EXPECT_EQ(shared.exitCode, 0);
    EXPECT_EQ(shared.warnings,
              QStringList{QStringLiteral(":4: warning: RedisPasswordFile=%1: every user may read "
                                         "the password in it: make it readable by the service "
                                         "alone (chmod o-r)")
                              .arg(password)});
    EXPECT_FALSE(shared.output.contains(QStringLiteral("s3c")));

    // The table's files are readable by everyone; this one by its owner alone.
    writeFile(settings.settings,
              "[Settings]\nAddress4Tablo01=10.0.0.1\nPublishTo=redis://:s3cret@10.0.0.5/scores\n");
    const Checked inUrl = checkFile(settings.settings);
    EXPECT_EQ(inUrl.exitCode, 0);
    EXPECT_EQ(inUrl.warnings, QStringList{});
}

// Certificates made by the test, and a settings file to name them in.
class SettingsCheckTls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestCertificates::available()) {
            GTEST_SKIP() << "openssl is not installed";
        }
        ASSERT_TRUE(certificates.make());
    }

    TestCertificates certificates;
    const QTemporaryDir folder;
    const QString settings = folder.filePath(QStringLiteral("relay.conf"));
    const QString ca = certificates.path("ca.crt");
    const QString cert = certificates.path("client.crt");
    const QString key = certificates.path("client.key");
};

// The TLS keys' files are read by the check as by the service: one that cannot be used is named
// with its line, a client key that others may read is a warning, and nothing of a file is shown.
TEST_F(SettingsCheckTls, NamesAFileThatCannotBeUsedAndWarnsOfAKeyOthersMayRead)
{
    const QString garbage = folder.filePath(QStringLiteral("garbage.pem"));
    writeFile(garbage, "-----BEGIN PRIVATE KEY-----\ns3cret\n-----END PRIVATE KEY-----\n");
    const auto checkWith = [&](const QString &caFile, const QString &certFile,
                               const QString &keyFile) {
        writeFile(settings, "[Settings]\nAddress4Tablo01=10.0.0.1\n"
                            "SourceFrom=rediss://redis.example.net/scores\nRedisCaFile=" +
                                caFile.toUtf8() + "\nRedisCertFile=" + certFile.toUtf8() +
                                "\nRedisKeyFile=" + keyFile.toUtf8() + "\n");
        return checkFile(settings);
    };
    const struct
    {
        const char *name;
        QString ca, cert, key;
        QString problem;
    } cases[] = {
        {"missing authority", QStringLiteral("/nonexistent/ca.pem"), cert, key,
         QStringLiteral(":4: RedisCaFile=/nonexistent/ca.pem: cannot be read: No such file or "
                        "directory")},
        {"no certificate in it", garbage, cert, key,
         QStringLiteral(":4: RedisCaFile=%1: holds no certificate (PEM or DER)").arg(garbage)},
        {"a folder", ca, folder.path(), key,
         QStringLiteral(":5: RedisCertFile=%1: not a regular file").arg(folder.path())},
        {"no key in it", ca, cert, garbage,
         QStringLiteral(":6: RedisKeyFile=%1: holds no private key that can be read (PEM or DER, "
                        "RSA, EC or DSA, not encrypted)")
             .arg(garbage)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Checked checked = checkWith(c.ca, c.cert, c.key);
        EXPECT_EQ(checked.exitCode, 78);
        EXPECT_EQ(checked.problems, QStringList{c.problem});
        EXPECT_FALSE((checked.output + checked.problems.join(u'\n')).contains(u"s3cret"));
    }

    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    const Checked own = checkWith(ca, cert, key);
    EXPECT_EQ(own.exitCode, 0);
    EXPECT_EQ(own.warnings, QStringList{});
    EXPECT_TRUE(own.output.contains(
        QStringLiteral("TLS to Redis: trusting %1, client certificate %2").arg(ca, cert)))
        << own.output.toStdString();
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const Checked shared = checkWith(ca, cert, key);
    EXPECT_EQ(shared.exitCode, 0);
    EXPECT_EQ(shared.warnings,
              QStringList{QStringLiteral(":6: warning: RedisKeyFile=%1: every user may read the "
                                         "private key in it: make it readable by the service "
                                         "alone (chmod o-r)")
                              .arg(key)});
}

// The follower link is TLS with all three of the Redis link's files, and some of them without
// the others is a mistake for each one missing: half a TLS setup never leaves the link in clear.
TEST_F(SettingsCheckTls, TheFollowerLinkIsTlsWithAllThreeFilesAndAMistakeWithSome)
{
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    const auto checkWith = [&](const QByteArray &files) {
        writeFile(settings, "[Settings]\nAddress4Tablo01=10.0.0.1\nFollowerListen=10.0.0.2:8471\n"
                            "FollowerAllow=10.0.0.3\n"
                            "FollowFrom=10.0.0.3:8471\nActiveWhileHolding=10.0.0.10\n" +
                                files);
        return checkFile(settings);
    };
    const Checked whole =
        checkWith("RedisCaFile=" + ca.toUtf8() + "\nRedisCertFile=" + cert.toUtf8() +
                  "\nRedisKeyFile=" + key.toUtf8() + "\nRedisServerName=relay-a.hall.example\n");
    EXPECT_EQ(whole.exitCode, 0);
    EXPECT_EQ(whole.problems, QStringList{});
    EXPECT_EQ(whole.warnings, QStringList{});
    EXPECT_TRUE(whole.output.contains(
        QStringLiteral("follower link: TLS, trusting %1, certificate %2, the active's name "
                       "relay-a.hall.example")
            .arg(ca, cert)))
        << whole.output.toStdString();

    const Checked some = checkWith("RedisCertFile=" + cert.toUtf8() + "\n");
    EXPECT_EQ(some.exitCode, 78);
    EXPECT_EQ(some.problems,
              (QStringList{QStringLiteral(": RedisCaFile=: names no file, and TLS on the follower "
                                          "link needs RedisCaFile, RedisCertFile and RedisKeyFile "
                                          "together"),
                           QStringLiteral(": RedisKeyFile=: names no file, and TLS on the follower "
                                          "link needs RedisCaFile, RedisCertFile and RedisKeyFile "
                                          "together")}));
}

// systemd's credential redis-password gives the password when the settings name none, and is a
// mistake beside one that they name.
TEST(SettingsCheckCredential, GivesThePasswordWhenTheSettingsNameNone)
{
    const QTemporaryDir credentials;
    const QString credential = credentials.filePath(QStringLiteral("redis-password"));
    writeFile(credential, "s3cret-credential\n");
    const PasswordSettings settings(credential);

    writeFile(settings.settings,
              "[Settings]\nAddress4Tablo01=10.0.0.1\nSourceFrom=redis://10.0.0.5/scores\n");
    const Checked taken = checkFile(settings.settings, credentials.path());
    EXPECT_EQ(taken.exitCode, 0);
    EXPECT_TRUE(taken.output.contains(QStringLiteral("Redis password from the credential "
                                                     "redis-password")))
        << taken.output.toStdString();
    // Without the credential the same file names no password.
    EXPECT_FALSE(checkFile(settings.settings).output.contains(QStringLiteral("Redis password")));

    const QString other = settings.path("other-password");
    writeFile(other, "s3cret-other\n");
    writeFile(settings.settings, "[Settings]\nAddress4Tablo01=10.0.0.1\n"
                                 "SourceFrom=redis://10.0.0.5/scores\nRedisPasswordFile=" +
                                     other.toUtf8() + "\n");
    const Checked twice = checkFile(settings.settings, credentials.path());
    EXPECT_EQ(twice.exitCode, 78);
    EXPECT_EQ(twice.problems,
              QStringList{QStringLiteral(": the credential redis-password names the Redis "
                                         "password, and so does RedisPasswordFile: keep one")});

    QFile::remove(credential);
    ASSERT_EQ(::mkfifo(QFile::encodeName(credential).constData(), 0600), 0);
    writeFile(settings.settings,
              "[Settings]\nAddress4Tablo01=10.0.0.1\nSourceFrom=redis://10.0.0.5/scores\n");
    const Checked pipe = checkFile(settings.settings, credentials.path());
    EXPECT_EQ(pipe.exitCode, 78);
    EXPECT_EQ(pipe.problems, QStringList{QStringLiteral(": the credential redis-password (%1): "
                                                        "not a regular file")
                                             .arg(credential)});
}

// Thousands of keys written again name the first twenty in short lines, and how many more.
TEST(SettingsCheckLimits, NamesThousandsOfDuplicateKeysInAFewShortLines)
{
    QByteArray content("[Settings]\n");
    for (int n = 1; n <= 64; ++n) {
        for (int i = 0; i < 50; ++i) {
            content += QStringLiteral("Address4Tablo%1=10.0.0.%2\n")
                           .arg(n, 2, 10, QLatin1Char('0'))
                           .arg(n)
                           .toUtf8();
        }
    }
    for (int i = 0; i < 3000; ++i) {
        content += "Port4ZOLT=1234\n";
    }
    const Checked checked = check(content);
    EXPECT_EQ(checked.exitCode, 0);
    ASSERT_EQ(checked.warnings.size(), 21);
    EXPECT_EQ(checked.warnings.front(),
              QStringLiteral(":2: warning: Address4Tablo01 is written on lines 2, 3, 4, 5, 6 and "
                             "45 more: the last one, on line 51, is used"));
    EXPECT_EQ(checked.warnings.back(),
              QStringLiteral(": warning: and 45 further keys written more than once"));
}

} // namespace
