// The settings file as the service uses it: any file named on its command line, read rather
// than created, with as many scoreboards as it lists.

#include "app/ProfileStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

ProfileStore ProfileStore::atPath(const QString &path)
{
    ProfileStore store(QFileInfo(path).completeBaseName());
    store.m_path = QFileInfo(path).absoluteFilePath();
    return store;
}

bool ProfileStore::canRead() const
{
    QFile file(filePath());
    return QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly);
}

bool ProfileStore::canWrite() const
{
    const QFileInfo info(filePath());
    return info.exists() ? info.isFile() && info.isWritable()
                         : QFileInfo(info.absolutePath()).isWritable();
}

std::vector<ProfileStore::Scoreboard> ProfileStore::loadScoreboards(int first, int last) const
{
    std::vector<Scoreboard> scoreboards;
    if (!canRead()) {
        return scoreboards;
    }
    const QSettings store(filePath(), QSettings::IniFormat);
    for (int n = first; n <= last; ++n) {
        const QString number = QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
        Scoreboard scoreboard;
        const QVariant address = store.value(QStringLiteral("Settings/Address4Tablo") + number);
        if (address.typeId() == QMetaType::QString) {
            scoreboard.address = address.toString();
        }
        const QVariant port = store.value(QStringLiteral("Settings/Port4Tablo") + number);
        bool ok = false;
        const int value = port.typeId() == QMetaType::QString ? port.toString().toInt(&ok) : 0;
        if (ok) {
            scoreboard.port = value;
        }
        scoreboards.push_back(scoreboard);
    }
    return scoreboards;
}
