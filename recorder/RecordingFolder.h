#pragma once

#include "net/UniqueFd.h"

#include <QString>

#include <sys/types.h>

// The recordings' folder, opened once: every file is made, looked at and removed through this
// descriptor (openat, fstatat, unlinkat), never through the path again, so that a folder moved
// away or swapped for a symbolic link while the relay runs is neither written into nor pruned.
// A folder named through a link when it is opened is the link's target, as before. One thread
// (the recording writer's).
class RecordingFolder
{
public:
    // path: the folder as the settings name it.
    explicit RecordingFolder(QString path);

    // Makes the folder if it is missing and opens it. False, with the reason, when it cannot.
    bool open(QString &error);
    bool isOpen() const { return m_fd.isOpen(); }
    // Whether the settings' path still leads to the folder opened; false, with the reason,
    // once it was moved, removed or replaced.
    bool isInPlace(QString &why) const;

    int descriptor() const { return m_fd.get(); }
    const QString &path() const { return m_path; }
    // name in the folder, as a full path for the texts.
    QString filePath(const QString &name) const;

private:
    QString m_path;         // as the settings name it
    UniqueFd m_fd;          // the folder, O_DIRECTORY | O_NOFOLLOW; closed before open()
    bool m_wasLink = false; // m_path was a symbolic link when it was opened
    dev_t m_device = 0;     // the opened folder's identity
    ino_t m_inode = 0;
};
