// The window's profile written in place of its old text: read back at once, however quickly
// and however alike the texts are, and never half-written.

#include "settings/ProfileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Each write changes one digit, so that the file keeps its size: a reader that knew the file by
// its size and time alone would take each new text for the one it read before.
TEST(ProfileWrite, EveryWriteOfTheSameSizeIsReadBackAtOnce)
{
    const ProfileStore store(QStringLiteral("tresqual"));
    RelaySettings settings = store.load();
    for (int port = 4000; port < 4020; ++port) {
        settings.m_nClientPort[3] = port;
        store.save(settings);
        ASSERT_EQ(store.load().m_nClientPort[3], port);
    }
}

// Nothing is written when nothing differs, and a write leaves no temporary file behind.
TEST(ProfileWrite, WritesNothingWhenNothingDiffersAndLeavesNoTemporaryFile)
{
    const ProfileStore store(QStringLiteral("tresqual"));
    RelaySettings settings = store.load();
    settings.m_nServerPort = 4321;
    store.save(settings);
    const QFileInfo written(store.filePath());
    const QDateTime modified = written.lastModified();
    store.save(store.load());
    EXPECT_EQ(QFileInfo(store.filePath()).lastModified(), modified);
    EXPECT_EQ(QDir(written.absolutePath()).entryList(QDir::Files), QStringList{written.fileName()});
}

// A value whose quote stays open takes in the lines after it, and one that the file's last line
// goes on with would take in a line added after it: such a file is copied aside and rewritten
// whole, and reads back as it read before.
TEST(ProfileWrite, AValueThatTakesInTheLinesAfterItMakesTheFileCopiedAsideAndRewritten)
{
    const QByteArray files[] = {
        "[Settings]\nAddress4Tablo02=19\".168.1.2\nPort4Tablo02=1002\n",
        "[Settings]\nPort4Tablo01=1001\nAddress4Tablo03=a\\",
        "[Settings]\n#note=\"open\nPort4Tablo01=1001\n",
    };
    int n = 0;
    for (const QByteArray &content : files) {
        SCOPED_TRACE(content.toStdString());
        const ProfileStore store(QStringLiteral("tresqual") + QString::number(++n));
        QDir().mkpath(QFileInfo(store.filePath()).absolutePath());
        QFile file(store.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const RelaySettings before = store.load();
        store.save(before);
        const RelaySettings after = store.load();
        EXPECT_EQ(after.m_strClientAddress, before.m_strClientAddress);
        EXPECT_EQ(after.m_nClientPort, before.m_nClientPort);
        QFile backup(store.filePath() + QStringLiteral(".bak"));
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        EXPECT_EQ(backup.readAll(), content);
    }
}

} // namespace
