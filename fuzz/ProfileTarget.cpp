/*
 * Gives the profile store arbitrary bytes as its file on disk and checks that loading, saving and
 * loading again yields the same settings. It also checks the backup that a save may leave beside
 * the file: it must hold the input bytes, and a second save must not replace it. Each step works
 * on the file that the one before it left, so their order matters.
 */
#include "fuzz/FuzzTargets.h"
#include "settings/ProfileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

bool sameSettings(const RelaySettings &a, const RelaySettings &b)
{
    return a.m_nServerPort == b.m_nServerPort && a.m_strClientAddress == b.m_strClientAddress &&
           a.m_nClientPort == b.m_nClientPort;
}

} // namespace

int fuzzProfile(const std::uint8_t *data, std::size_t size)
{
    const ProfileStore store(QStringLiteral("tresqual-fuzz"));
    const QString path = store.filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The inner block closes the file, so that its bytes are flushed before load() reads them.
        QFile file(path);
        fuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "profile not writable");
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    const QString backupPath = path + QStringLiteral(".bak");
    // A backup left by an earlier input would be compared with this one's bytes.
    QFile::remove(backupPath);
    const RelaySettings first = store.load();
    store.save(first);
    const RelaySettings second = store.load();
    fuzzCheck(sameSettings(first, second), "a profile read, stored and read again changed");

    // A copy kept aside by the write is the file as it stood, and a second write leaves it be.
    QFile backup(backupPath);
    if (backup.open(QIODevice::ReadOnly)) {
        fuzzCheck(backup.readAll() == QByteArray(reinterpret_cast<const char *>(data),
                                                 static_cast<qsizetype>(size)),
                  "the backup differs from the profile it was made of");
    }
    store.save(second);
    fuzzCheck(!QFileInfo::exists(backupPath) ||
                  QFileInfo(backupPath).size() == static_cast<qint64>(size),
              "a second write replaced the backup");
    return 0;
}
