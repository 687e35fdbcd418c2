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

} // namespace
