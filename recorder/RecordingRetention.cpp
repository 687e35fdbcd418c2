/*
 * Goes through the recordings once, oldest first, and removes each that is too old or that comes
 * up while the total is still over the limit; a setting of 0 or less turns its own test off.
 */
#include "recorder/RecordingRetention.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace RecordingRetention {

void prune(const RecordingSettings &settings, const QString &keep)
{
    if (settings.keepDays <= 0 && settings.limitMiB <= 0) {
        return;
    }
    const QDir folder(settings.folder);
    // Oldest first, by when each was last written.
    QFileInfoList files = folder.entryInfoList({QStringLiteral("*") + QLatin1String(kSuffix)},
                                               QDir::Files | QDir::System | QDir::Hidden,
                                               QDir::Time | QDir::Reversed);
    // What is left out here is neither removed nor counted in the total.
    files.removeIf([&](const QFileInfo &file) {
        return file.isSymLink() || file.absoluteFilePath() == QFileInfo(keep).absoluteFilePath();
    });
    const QDateTime oldestKept =
        QDateTime::currentDateTimeUtc().addDays(-static_cast<qint64>(settings.keepDays));
    std::int64_t total = 0;
    for (const QFileInfo &file : files) {
        total += file.size();
    }
    const std::int64_t limit = settings.limitMiB * 1024 * 1024;
    // With a limit of 10 MiB and files of 4, 5 and 6, the total falls from 15 to 11 to 6, and the
    // newest stays.
    for (const QFileInfo &file : files) {
        const bool tooOld = settings.keepDays > 0 && file.lastModified() < oldestKept;
        const bool tooMuch = settings.limitMiB > 0 && total > limit;
        if (!tooOld && !tooMuch) {
            continue;
        }
        if (QFile::remove(file.absoluteFilePath())) {
            total -= file.size();
        }
    }
}

} // namespace RecordingRetention
