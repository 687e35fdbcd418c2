// The settings file as the service uses it: any file named on its command line, read rather
// than created, with as many scoreboards as it lists.

#include "app/ProfileStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

ProfileStore ProfileStore::atPath(const QString &path)
{
    ProfileStore store(QFileInfo(path).completeBaseName());
    // Made absolute now, so that a later change of the working directory does not change which
    // file m_path names.
    store.m_path = QFileInfo(path).absoluteFilePath();
    return store;
}

bool ProfileStore::canRead() const
{
    QFile file(filePath());
    // isFile() comes first so that a pipe is not opened, which could block until something writes
    // to it; opening the file then proves that reading is allowed.
    return QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly);
}

bool ProfileStore::canWrite() const
{
    const QFileInfo info(filePath());
    return info.exists() ? info.isFile() && info.isWritable()
                         : QFileInfo(info.absolutePath()).isWritable();
}

ProfileStore::Group ProfileStore::readGroup() const
{
    Group group;
    if (!canRead()) {
        return group;
    }
    QSettings store(filePath(), QSettings::IniFormat);
    // Asked before beginGroup(), because childGroups() answers relative to the current group and
    // would then list the groups inside Settings.
    group.found = store.childGroups().contains(QStringLiteral("Settings"));
    store.beginGroup(QStringLiteral("Settings"));
    for (const QString &key : store.childKeys()) {
        group.values.emplace_back(key, textOf(store.value(key)));
    }
    return group;
}

QString ProfileStore::textOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", "));
    }
    // The invalid value of a missing key also ends up as empty text.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}
