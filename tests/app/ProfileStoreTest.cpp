/*
 * Checks how relay settings pass between memory and the INI file of a named profile. Some tests
 * save through the store and read back; others put raw text, or a folder, at the store's path and
 * then load, so the reading of damaged input is tested apart from the writing. The tests share one
 * profile name and hence one path, and the first-read test needs that path to be empty when it
 * begins.
 */
#include "app/ProfileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

const QString kName = QStringLiteral("tresqual");

// The folder is made first because QFile does not create missing parents. A failed ASSERT_TRUE
// leaves only this helper, so the calling test goes on. The file closes on return, which puts the
// content on disk before the caller loads it.
void writeProfile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Reads through QSettings rather than the store, so that a key misnamed alike in save and load
// would still show. A missing key gives an empty string, the same as an empty value.
QString storedValue(const QString &path, const QString &key)
{
    QSettings settings(path, QSettings::IniFormat);
    return settings.value(QStringLiteral("Settings/") + key).toString();
}

TEST(ProfileStore, FirstReadGivesDefaultsAndCreatesTheFile)
{
    const ProfileStore store(kName);
    EXPECT_EQ(store.filePath(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/Kelvarin/tresqual.conf"));
    // Making the store must not create the file; the load below does.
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
    // Commas, an equals sign and outer spaces have a meaning in INI text, so these come back whole
    // only if they are quoted or escaped when written.
    written.m_strClientAddress = {QStringLiteral("10.0.0.1"), QStringLiteral("abc"),
                                  QStringLiteral("300.1.2.3"), QStringLiteral("1,2"),
                                  QStringLiteral(" spaced = text ")};
    // Ports outside 0 to 65535 must survive too: the store keeps any int. The smallest one is
    // written as a subtraction because 2147483648 does not fit an int before the minus is applied.
    written.m_nClientPort = {0, 70000, 2147483647, -2147483647 - 1, 5};
    store.save(written);

    EXPECT_EQ(storedValue(store.filePath(), QStringLiteral("Port4ZOLT")), QStringLiteral("-1"));
    EXPECT_EQ(storedValue(store.filePath(), QStringLiteral("Address4Tablo01")),
              QStringLiteral("10.0.0.1"));
    EXPECT_EQ(storedValue(store.filePath(), QStringLiteral("Port4Tablo05")), QStringLiteral("5"));

    const RelaySettings read = store.load();
    EXPECT_EQ(read.m_nServerPort, written.m_nServerPort);
    EXPECT_EQ(read.m_strClientAddress, written.m_strClientAddress);
    EXPECT_EQ(read.m_nClientPort, written.m_nClientPort);
}

class ProfileStoreBadPort : public ::testing::TestWithParam<const char *>
{
};

TEST_P(ProfileStoreBadPort, ReadsAsTheDefault)
{
    const ProfileStore store(kName);
    // The good second port shows that one bad value does not spoil the others; Port4Tablo02 lands
    // at index 1.
    writeProfile(store.filePath(),
                 QByteArray("[Settings]\nPort4ZOLT=") + GetParam() + "\nPort4Tablo02=77\n");
    const RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_nServerPort, 1234);
    EXPECT_EQ(settings.m_nClientPort[1], 77);
}

// The two long numbers lie one past either end of a 32-bit int. QSettings splits "1, 2" at its
// comma into a list, and "0x10" is no decimal number.
INSTANTIATE_TEST_SUITE_P(Values, ProfileStoreBadPort,
                         ::testing::Values("text", "", "2147483648", "-2147483649", "12 34", "1, 2",
                                           "0x10"));

TEST(ProfileStore, ListWhereTextIsExpectedReadsAsEmpty)
{
    const ProfileStore store(kName);
    // Unquoted commas make QSettings return a list of four strings, which has no single text,
    // hence the empty address.
    writeProfile(store.filePath(),
                 "[Settings]\nAddress4Tablo01=10, 0, 0, 5\nAddress4Tablo02=10.0.0.6\n");
    const RelaySettings settings = store.load();
    EXPECT_EQ(settings.m_strClientAddress[0], QString());
    EXPECT_EQ(settings.m_strClientAddress[1], QStringLiteral("10.0.0.6"));
}

TEST(ProfileStore, FileThatIsNotIniGivesDefaults)
{
    const ProfileStore store(kName);
    QByteArray garbage;
    for (int k = 0; k < 4096; ++k) {
        // 131 is odd, so every 256 bytes in a row hold each byte value once, zeros and line ends
        // included: 0, 131, 6, 137 and so on.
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
    // Loading the copy before reading the first profile again also shows that this load leaves
    // 4321 in place.
    EXPECT_EQ(copy.load().m_nServerPort, 1234);
    EXPECT_EQ(mine.load().m_nServerPort, 4321);
}

} // namespace
