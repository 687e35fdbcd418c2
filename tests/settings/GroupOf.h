#pragma once

#include "settings/ProfileStore.h"
#include "settings/SettingsSnapshot.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The group "Settings" of a file that holds lines after its header, as both programs read it.
inline ProfileStore::Group groupOf(const QByteArray &lines)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("read.conf"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Settings]\n" + lines);
    file.close();
    return ProfileStore::groupOf(path, SettingsSnapshot::read(path));
}
