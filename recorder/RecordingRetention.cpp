#include "recorder/RecordingRetention.h"

#include "recording/RecordingFormat.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RecordingRetention {

namespace {

// A recording that retention may count and remove.
struct Recording
{
    std::string name;
    std::int64_t bytes = 0;
    std::int64_t modifiedSeconds = 0; // last written, since 1970
    std::int64_t modifiedNanos = 0;   // and the nanoseconds within that second
    ino_t inode = 0;
};

struct DirectoryClose
{
    void operator()(DIR *directory) const { ::closedir(directory); }
};

// The names in the folder that end as recordings do.
std::vector<std::string> recordingNames(int folder)
{
    std::vector<std::string> names;
    // A descriptor of its own: closedir closes it, and the folder's stays open.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return names;
    }
    const std::unique_ptr<DIR, DirectoryClose> directory(::fdopendir(listed));
    if (!directory) {
        ::close(listed);
        return names;
    }
    const std::size_t suffixBytes = std::strlen(kSuffix);
    while (const dirent *entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name.size() > suffixBytes && name.ends_with(kSuffix)) {
            names.push_back(name);
        }
    }
    return names;
}

// Opens name as a recording of this program's user: a regular file, not a link, that begins
// with the recording's magic. Closed when it is not one.
UniqueFd openOwnRecording(int folder, const std::string &name, struct stat &status)
{
    // Non-blocking, so that a pipe put there opens without waiting for a writer.
    UniqueFd fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isOpen() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return UniqueFd();
    }
    std::array<unsigned char, RecordingFormat::kMagic.size()> magic{};
    if (::pread(fd.get(), magic.data(), magic.size(), 0) != static_cast<ssize_t>(magic.size()) ||
        magic != RecordingFormat::kMagic) {
        return UniqueFd();
    }
    return fd;
}

// Removes recording unless a relay writes it or it was replaced since it was looked at.
bool removeRecording(int folder, const Recording &recording)
{
    struct stat status
    {
    };
    const UniqueFd fd = openOwnRecording(folder, recording.name, status);
    if (!fd.isOpen() || status.st_ino != recording.inode ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // The name must still be the file that is locked: it is removed by name.
    struct stat named
    {
    };
    if (::fstatat(folder, recording.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != status.st_ino || named.st_dev != status.st_dev) {
        return false;
    }
    return ::unlinkat(folder, recording.name.c_str(), 0) == 0;
}

} // namespace

void prune(const RecordingFolder &folder, const RecordingSettings &settings, const QString &keep)
{
    if (!folder.isOpen() || (settings.keepDays <= 0 && settings.limitMiB <= 0)) {
        return;
    }
    const std::string kept = QFile::encodeName(keep).toStdString();
    std::vector<Recording> recordings;
    for (const std::string &name : recordingNames(folder.descriptor())) {
        struct stat status
        {
        };
        if (name == kept || !openOwnRecording(folder.descriptor(), name, status).isOpen()) {
            continue;
        }
        recordings.push_back(Recording{name, static_cast<std::int64_t>(status.st_size),
                                       static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                       static_cast<std::int64_t>(status.st_mtim.tv_nsec),
                                       status.st_ino});
    }
    // Oldest first, by when each was last written.
    std::sort(recordings.begin(), recordings.end(), [](const Recording &a, const Recording &b) {
        return std::pair(a.modifiedSeconds, a.modifiedNanos) <
               std::pair(b.modifiedSeconds, b.modifiedNanos);
    });
    const std::int64_t oldestKept =
        QDateTime::currentSecsSinceEpoch() - static_cast<std::int64_t>(settings.keepDays) * 86400;
    std::int64_t total = 0;
    for (const Recording &recording : recordings) {
        total += recording.bytes;
    }
    const std::int64_t limit = settings.limitMiB * 1024 * 1024;
    for (const Recording &recording : recordings) {
        const bool tooOld = settings.keepDays > 0 && recording.modifiedSeconds < oldestKept;
        const bool tooMuch = settings.limitMiB > 0 && total > limit;
        if ((tooOld || tooMuch) && removeRecording(folder.descriptor(), recording)) {
            total -= recording.bytes;
        }
    }
}

} // namespace RecordingRetention
