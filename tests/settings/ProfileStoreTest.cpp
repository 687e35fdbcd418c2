#include "settings/ProfileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kName = QStringLiteral("tresqual");

void writeProfile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QString storedValue(const QString &path, const QString &key)
{
    QSettings settings(path, QSettings::IniFormat);
    return settings.value(QStringLiteral("Settings/") + key).toString();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(ProfileStore, FirstReadGivesDefaultsAndCreatesTheFile)
{
    const ProfileStore store(kName);
    EXPECT_EQ(store.filePath(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/Kelvarin/tresqual.conf"));
    ASSERT_FALSE(QFileInfo::exists(store.filePath()));

    const RelaySettings settings = store.load();
    EXPECT_TRUE(QFileInfo::exists(store.filePath()));
    EXPECT_EQ(settings.m_nServerPort, 1234);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(settings.m_strClientAddress[static_cast<std::size_t>(i)], QString());
        EXPECT_EQ(settings.m_nClientPort[static_cast<std::size_t>(i)], 1234);
    }
}

TEST(ProfileStore, EveryValueRoundTripsUnderItsName)
{
    const ProfileStore store(kName);
    RelaySettings written;
    written.m_nServerPort = -1;
    written.m_strClientAddress = {QStringLiteral("10.0.0.1"), QStringLiteral("abc"),
                                  QStringLiteral("300.1.2.3"), QStringLiteral("1,2"),
                                  QStringLiteral(" spaced = text ")};
    written.m_nClientPort = {0, 70000, 2147483647, -2147483647 - 1, 5};
    written.m_strSourceAllow = QStringLiteral("10.1.2.0/24, 192.168.1.7");
    written.m_nJournalLimitMiB = 0;
    store.save(written);

    EXPECT_EQ(storedValue(store.filePath(), QStringLiteral("Port4ZOLT")), QStringLiteral("-1"));
    EXPECT_EQ(storedValue(store.filePath(), QStringLiteral("Address4Tablo01")),
              QStringLiteral("10.0.0.1"));
    EXPECT_EQ(storedValue(store.filePath(), QStringLiteral("Port4Tablo05")), QStringLiteral("5"));

    const RelaySettings read = store.load();
    EXPECT_EQ(read.m_nServerPort, written.m_nServerPort);
    EXPECT_EQ(read.m_strClientAddress, written.m_strClientAddress);
    EXPECT_EQ(read.m_nClientPort, written.m_nClientPort);
    EXPECT_EQ(read.m_strSourceAllow, written.m_strSourceAllow);
    EXPECT_EQ(read.m_nJournalLimitMiB, 0);
}

// The later values: a file from before them reads their defaults, a value that cannot be read
// reads as its default too, the rest of the file unharmed; and the allowed sources mean the same
// list however they are written, unquoted with commas (which reads as a list) or quoted.
TEST(ProfileStore, LaterValuesReadTheirDefaultsWhenMissingOrBadAndTheListInEverySpelling)
{
    struct Case
    {
        const char *lines;
        int limit;
        const char *allow;
        int takeover;
        bool listensOn = false; // StopWhenSourceCloses reads false
    };
    const Case cases[] = {
        {"", 1024, "", 5},
        {"JournalLimitMiB=abc\nSourceTakeoverSeconds=x\n", 1024, "", 5},
        {"JournalLimitMiB=-5\nSourceTakeoverSeconds=-3\n", 1024, "", 5},
        {"JournalLimitMiB=64\nSourceTakeoverSeconds=0\n", 64, "", 0},
        {"SourceAllow=10.1.2.0/24, 192.168.1.7\nJournalLimitMiB=0\n", 0, "10.1.2.0/24, 192.168.1.7",
         5},
        {"SourceAllow=\"10.1.2.0/24 192.168.1.7\"\n", 1024, "10.1.2.0/24 192.168.1.7", 5},
        {"StopWhenSourceCloses=false\n", 1024, "", 5, true},
        {"StopWhenSourceCloses= No \n", 1024, "", 5, true},
        {"StopWhenSourceCloses=maybe\n", 1024, "", 5, false},
        {"StopWhenSourceCloses=true\n", 1024, "", 5, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        // A file of its own for each case: two files of one size written within a second would
        // look unchanged to the settings cache.
        const ProfileStore store(kName + QString::number(++n));
        writeProfile(store.filePath(), QByteArray("[Settings]\nPort4ZOLT=4321\n") + c.lines);
        const RelaySettings settings = store.load();
        EXPECT_EQ(settings.m_nJournalLimitMiB, c.limit);
        EXPECT_EQ(settings.m_strSourceAllow, QString::fromLatin1(c.allow));
        EXPECT_EQ(settings.m_nSourceTakeoverSeconds, c.takeover);
        EXPECT_EQ(settings.m_bStopWhenSourceCloses, !c.listensOn);
        EXPECT_EQ(settings.m_nServerPort, 4321);
    }
}

class ProfileStoreBadPort : public ::testing::TestWithParam<const char *>
{
};

TEST_P(ProfileStoreBadPort, ReadsAsTheDefault)
{
    const ProfileStore store(kName);
    writeProfile(store.filePath(),
                 QByteArray("[Settings]\nPort4ZOLT=") + GetParam() + "\nPort4Tablo02=77\n");
    const RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_nServerPort, 1234);
    EXPECT_EQ(settings.m_nClientPort[1], 77);
}

INSTANTIATE_TEST_SUITE_P(Values, ProfileStoreBadPort,
                         ::testing::Values("text", "", "2147483648", "-2147483649", "12 34", "1, 2",
                                           "0x10"));

TEST(ProfileStore, ListWhereTextIsExpectedReadsAsEmpty)
{
    const ProfileStore store(kName);
    writeProfile(store.filePath(),
                 "[Settings]\nAddress4Tablo01=10, 0, 0, 5\nAddress4Tablo02=10.0.0.6\n");
    const RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_strClientAddress[0], QString());
    EXPECT_EQ(settings.m_strClientAddress[1], QStringLiteral("10.0.0.6"));
}

// A value written as a type reads as its default, as any bad value does; but the list of allowed
// sources, whose default lets anyone in, keeps its spelling so that the window refuses it.
TEST(ProfileStore, ValuesWrittenAsTypesReadAsDefaultsAndTheSourceListAsWritten)
{
    const ProfileStore store(kName);
    writeProfile(store.filePath(), "[Settings]\nPort4ZOLT=@Invalid()\nAddress4Tablo01=@ByteArray("
                                   "10.0.0.1)\nJournalLimitMiB=@Variant(x)\n"
                                   "SourceAllow=@ByteArray(10.9.9.9)\n");
    const RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_nServerPort, 1234);
    EXPECT_EQ(settings.m_strClientAddress[0], QString());
    EXPECT_EQ(settings.m_nJournalLimitMiB, 1024);
    EXPECT_EQ(settings.m_strSourceAllow, QStringLiteral("@ByteArray(10.9.9.9)"));
}

// A scoreboard's address that holds what no address holds, a control character (escaped, or
// the line after it that an unclosed quote took on) or a comment kept in quotes, is no address:
// it reads as none, the other rows as written.
TEST(ProfileStore, AddressHoldingWhatNoAddressHoldsReadsAsNone)
{
    const ProfileStore store(kName);
    writeProfile(store.filePath(),
                 "[Settings]\nAddress4Tablo03=10.0.0.3\nAddress4Tablo02=10.0.0.2\\x1\n"
                 "Address4Tablo04=\"10.0.0.4 # hall\"\n"
                 "Address4Tablo01=\"10.0.0.1\nPort4Tablo01=5000\n");
    const RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_strClientAddress[0], QString());
    EXPECT_EQ(settings.m_strClientAddress[1], QString());
    EXPECT_EQ(settings.m_strClientAddress[2], QStringLiteral("10.0.0.3"));
    EXPECT_EQ(settings.m_strClientAddress[3], QString());
}

// A comment after a value is refused wherever QSettings still finds the line: under a group's
// line with more after its ']', under a key with %XX escapes.
TEST(ProfileStore, CommentAfterAValueIsRefusedInEverySpellingOfItsGroupAndKey)
{
    const ProfileStore store(kName);
    writeProfile(store.filePath(),
                 "[Settings]`\nAddress4Tablo01=10.0.0.1 # the hall\n"
                 "%41ddress4Tablo02=10.0.0.2 ; the door\nAddress4Tablo03=10.0.0.3\n");
    const RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_strClientAddress[0], QString());
    EXPECT_EQ(settings.m_strClientAddress[1], QString());
    EXPECT_EQ(settings.m_strClientAddress[2], QStringLiteral("10.0.0.3"));
}

// A value that QSettings would decode from bytes the file gives is never handed to it: the
// others read as written, and a write changes only their lines, keeping that one as it is.
TEST(ProfileStore, ValueThatQtWouldDecodeIsKeptAndNeverDecoded)
{
    const ProfileStore store(kName);
    const QByteArray decoded("JournalLimitMiB=@Variant(\\0\\0\\0\\t\\0\\x7f\\xff\\xff\\xff)\n");
    writeProfile(store.filePath(),
                 "[Settings]\nPort4ZOLT=4321\n" + decoded + "SourceAllow=10.0.0.0/8\n");
    RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_nServerPort, 4321);
    EXPECT_EQ(settings.m_nJournalLimitMiB, 1024);
    EXPECT_EQ(settings.m_strSourceAllow, QStringLiteral("10.0.0.0/8"));
    settings.m_nServerPort = 4322;
    store.save(settings);
    // The keys it lacked are added after the others.
    EXPECT_TRUE(
        contentOf(store.filePath())
            .startsWith("[Settings]\nPort4ZOLT=4322\n" + decoded + "SourceAllow=10.0.0.0/8\n"))
        << contentOf(store.filePath()).toStdString();
}

// No settings file is a mebibyte long: a larger one is neither read nor written, and the
// defaults serve.
TEST(ProfileStore, FileLargerThanAMebibyteGivesDefaults)
{
    const ProfileStore store(kName);
    QByteArray content("[Settings]\nPort4ZOLT=4321\nSourceAllow=10.0.0.0/8\n;");
    content.append(1024 * 1024, 'x');
    writeProfile(store.filePath(), content);
    RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_nServerPort, 1234);
    store.save(settings);
    EXPECT_EQ(contentOf(store.filePath()), content) << "neither read nor written";
}

TEST(ProfileStore, FileThatIsNotIniGivesDefaults)
{
    const ProfileStore store(kName);
    QByteArray garbage;
    for (int k = 0; k < 4096; ++k) {
        garbage.append(static_cast<char>((k * 131) % 256));
    }
    writeProfile(store.filePath(), garbage);
    const RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_nServerPort, 1234);
    EXPECT_EQ(settings.m_strClientAddress[0], QString());
}

TEST(ProfileStore, UnreadableOrUnwritableProfileStillGivesDefaults)
{
    const ProfileStore store(kName);
    // A folder where the file should be: it can be neither read nor written.
    ASSERT_TRUE(QDir().mkpath(store.filePath()));
    const RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_nServerPort, 1234);
    RelaySettings changed;
    changed.m_nServerPort = 99;
    store.save(changed);
    EXPECT_TRUE(QFileInfo(store.filePath()).isDir());
}

TEST(ProfileStore, AnotherNameUsesAnotherFile)
{
    const ProfileStore mine(kName);
    const ProfileStore copy(QStringLiteral("tresqual-copy"));
    RelaySettings settings;
    settings.m_nServerPort = 4321;
    mine.save(settings);
    EXPECT_NE(mine.filePath(), copy.filePath());
    EXPECT_EQ(copy.load().m_nServerPort, 1234);
    EXPECT_EQ(mine.load().m_nServerPort, 4321);
}

// The operator's values, with another key in the group and another group beside it.
const QByteArray kOperatorProfile = "[Settings]\n"
                                    "Port4ZOLT=5555\n"
                                    "Address4Tablo01=10.0.0.1\n"
                                    "Port4Tablo01=4001\n"
                                    "Comment=kept\n"
                                    "[Other]\n"
                                    "name=value\n";

struct DamagedProfile
{
    const char *name;
    QByteArray content;
    bool damaged; // the file does not read in full, so a copy must be kept
};

void PrintTo(const DamagedProfile &profile, std::ostream *out)
{
    *out << profile.name;
}

class ProfileStoreDamaged : public ::testing::TestWithParam<DamagedProfile>
{
};

TEST_P(ProfileStoreDamaged, ReadsEveryReadableValueAndLosesNothingWhenWritten)
{
    const ProfileStore store(kName);
    const QString backupPath = store.filePath() + QStringLiteral(".bak");
    writeProfile(store.filePath(), GetParam().content);

    RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_nServerPort, 5555);
    EXPECT_EQ(settings.m_strClientAddress[0], QStringLiteral("10.0.0.1"));
    EXPECT_EQ(settings.m_nClientPort[0], 4001);
    EXPECT_EQ(settings.m_nClientPort[1], 1234);

    // Written at Start and again at close: the copy holds the operator's own text both times.
    settings.m_nClientPort[1] = 4002;
    store.save(settings);
    EXPECT_EQ(QFileInfo::exists(backupPath), GetParam().damaged);
    settings.m_nServerPort = 6666;
    store.save(settings);
    if (GetParam().damaged) {
        EXPECT_EQ(contentOf(backupPath), GetParam().content);
    } else {
        EXPECT_FALSE(QFileInfo::exists(backupPath));
    }

    QSettings written(store.filePath(), QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("Settings/Port4ZOLT")).toString(), "6666");
    EXPECT_EQ(written.value(QStringLiteral("Settings/Address4Tablo01")).toString(), "10.0.0.1");
    EXPECT_EQ(written.value(QStringLiteral("Settings/Port4Tablo02")).toString(), "4002");
    EXPECT_EQ(written.value(QStringLiteral("Settings/Comment")).toString(), "kept");
    EXPECT_EQ(written.value(QStringLiteral("Other/name")).toString(), "value");
    EXPECT_EQ(store.load().m_nServerPort, 6666);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileStoreDamaged,
    ::testing::Values(
        DamagedProfile{"Intact", kOperatorProfile, false},
        DamagedProfile{"HeaderWithoutBracket", "[Third\nx=1\n" + kOperatorProfile, true},
        DamagedProfile{"SettingsHeaderWithoutBracket",
                       "[Settings\nPort4ZOLT=5555\nAddress4Tablo01=10.0.0.1\nPort4Tablo01=4001\n"
                       "Comment=kept\n[Other]\nname=value\n",
                       true},
        DamagedProfile{"GarbageAppended", kOperatorProfile + QByteArray("\x01\x7f garbage", 10),
                       true},
        DamagedProfile{"LineWithoutEquals", kOperatorProfile + "stray words\n", true},
        DamagedProfile{"NotUtf8InAnotherGroup", kOperatorProfile + "[Third]\nname=caf\xe9\n",
                       true}),
    [](const ::testing::TestParamInfo<DamagedProfile> &param) { return param.param.name; });

TEST(ProfileStore, OlderBackupIsReplacedByTheNewestDamagedText)
{
    const ProfileStore store(kName);
    const QString backupPath = store.filePath() + QStringLiteral(".bak");
    writeProfile(backupPath, "old copy");
    const QByteArray damaged = kOperatorProfile + "[Broken\n";
    writeProfile(store.filePath(), damaged);
    store.save(store.load());
    EXPECT_EQ(contentOf(backupPath), damaged);
}

TEST(ProfileStore, DamagedProfileIsNotWrittenWhenNoCopyCanBeKept)
{
    const ProfileStore store(kName);
    ASSERT_TRUE(QDir().mkpath(store.filePath() + QStringLiteral(".bak")));
    const QByteArray damaged = kOperatorProfile + "[Broken\n";
    writeProfile(store.filePath(), damaged);
    RelaySettings settings = store.load();
    settings.m_nServerPort = 6666;
    store.save(settings);
    EXPECT_EQ(contentOf(store.filePath()), damaged);
}

// (No link to a device: a store that wrongly replaced the link's target would replace the
// system's device.)
enum class PathKind { Folder, Pipe, LinkToFolder, LinkToPipe, DanglingLink };

class ProfileStoreOddPath : public ::testing::TestWithParam<PathKind>
{
};

// The settings path as something other than a regular file: read as defaults, never blocked
// on, and left exactly as it was by a write.
TEST_P(ProfileStoreOddPath, GivesDefaultsAndIsLeftAlone)
{
    const ProfileStore store(kName);
    const QString path = store.filePath();
    const QString folder = QFileInfo(path).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString pipe = folder + QStringLiteral("/pipe");
    const QString target = [&] {
        switch (GetParam()) {
        case PathKind::Folder:
        case PathKind::LinkToFolder:
            return folder + QStringLiteral("/folder");
        case PathKind::Pipe:
        case PathKind::LinkToPipe:
            return pipe;
        case PathKind::DanglingLink:
            return folder + QStringLiteral("/missing.conf");
        }
        return QString();
    }();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/folder")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    switch (GetParam()) {
    case PathKind::Folder:
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    case PathKind::Pipe:
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    default:
        ASSERT_TRUE(QFile::link(target, path));
    }
    const QFileInfo before(path);

    EXPECT_EQ(store.load().m_nServerPort, 1234);
    RelaySettings settings;
    settings.m_nServerPort = 99;
    store.save(settings);
    store.save(settings);

    const QFileInfo after(path);
    EXPECT_EQ(after.isSymLink(), before.isSymLink());
    EXPECT_EQ(after.symLinkTarget(), before.symLinkTarget());
    EXPECT_EQ(after.isDir(), before.isDir());
    EXPECT_FALSE(after.isFile());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/missing.conf")));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".bak")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProfileStoreOddPath,
                         ::testing::Values(PathKind::Folder, PathKind::Pipe, PathKind::LinkToFolder,
                                           PathKind::LinkToPipe, PathKind::DanglingLink));

TEST(ProfileStore, LinkToARegularFileIsReadAndWrittenThrough)
{
    const ProfileStore store(kName);
    const QString target = QFileInfo(store.filePath()).absolutePath() + QStringLiteral("/real");
    writeProfile(target, "[Settings]\nPort4ZOLT=5555\n");
    ASSERT_TRUE(QFile::link(target, store.filePath()));
    RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_nServerPort, 5555);
    settings.m_nServerPort = 6666;
    store.save(settings);
    EXPECT_TRUE(QFileInfo(store.filePath()).isSymLink());
    EXPECT_EQ(storedValue(target, QStringLiteral("Port4ZOLT")), QStringLiteral("6666"));
}

} // namespace
