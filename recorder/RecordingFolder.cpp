/*
 * Holds the recordings' folder by descriptor and notes its device and inode numbers in open().
 * isInPlace() looks the path up afresh and compares against them, so it means something only after
 * open() has succeeded.
 */
#include "recorder/RecordingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

RecordingFolder::RecordingFolder(QString path)
    : m_path(std::move(path))
{}

bool RecordingFolder::open(QString &error)
{
    if (!QDir().mkpath(m_path)) {
        error = QStringLiteral("cannot make the folder %1").arg(m_path);
        return false;
    }
    const QFileInfo named(m_path);
    m_wasLink = named.isSymLink();
    // The links on the way are read once, here; the folder itself is then held open.
    const QString target = named.canonicalFilePath();
    // The canonical path is empty when it cannot be resolved, and m_path is tried instead.
    // O_NOFOLLOW refuses a link put at the target's last part since it was resolved.
    m_fd.reset(::open(QFile::encodeName(target.isEmpty() ? m_path : target).constData(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status
    {
    };
    if (!m_fd.isOpen() || ::fstat(m_fd.get(), &status) != 0) {
        error = QStringLiteral("cannot open the folder %1: %2")
                    .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        m_fd.reset();
        return false;
    }
    // Taken from the descriptor, so they describe the folder held, whatever the path names by now.
    m_device = status.st_dev;
    m_inode = status.st_ino;
    return true;
}

bool RecordingFolder::isInPlace(QString &why) const
{
    const QByteArray path = QFile::encodeName(m_path);
    struct stat named
    {
    };
    if (::fstatat(AT_FDCWD, path.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(named.st_mode) && !m_wasLink) {
        why = QStringLiteral("the folder %1 was replaced by a symbolic link").arg(m_path);
        return false;
    }
    struct stat reached
    {
    };
    // This lookup follows links, so a link allowed above but pointed elsewhere fails here. Inode
    // numbers are unique only within one device, hence both.
    if (::fstatat(AT_FDCWD, path.constData(), &reached, 0) != 0 || reached.st_dev != m_device ||
        reached.st_ino != m_inode) {
        why = QStringLiteral("the folder %1 was moved or replaced since the relay opened it")
                  .arg(m_path);
        return false;
    }
    return true;
}

QString RecordingFolder::filePath(const QString &name) const
{
    return QDir(m_path).filePath(name);
}
