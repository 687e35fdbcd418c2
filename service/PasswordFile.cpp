/*
 * Reads a password through one descriptor and checks it in steps from cheap to costly: the kind of
 * file, its stated size, the bytes actually read, then their content and encoding. The first check
 * that fails fills error and returns, so the password is set only when every check has passed. The
 * separate permission question looks at the path alone and opens nothing.
 */
#include "service/PasswordFile.h"

#include "net/UniqueFd.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString cannotRead(int error)
{
    return QStringLiteral("cannot be read: ") + QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

PasswordFile PasswordFile::read(const QString &path)
{
    PasswordFile file;
    // Non-blocking, so that a pipe with no writer cannot hold the open; close-on-exec, so that
    // nothing the process starts inherits it.
    const UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        file.error = cannotRead(errno);
        return file;
    }
    struct stat status
    {
    };
    if (::fstat(fd.get(), &status) != 0) {
        file.error = cannotRead(errno);
        return file;
    }
    // Set before the refusals below, so a file refused later still carries it. Mode 0644 gives
    // true, 0640 false.
    file.readableByOthers = (status.st_mode & S_IROTH) != 0;
    if (!S_ISREG(status.st_mode)) {
        file.error = QStringLiteral("not a regular file");
        return file;
    }
    if (status.st_size > kMaxBytes) {
        file.error = QStringLiteral("larger than %1 bytes (%2): not a password file")
                         .arg(kMaxBytes)
                         .arg(status.st_size);
        return file;
    }
    // One byte more than the bound tells a file that grew, or one whose size is not its length.
    QByteArray bytes(kMaxBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        // A read may return less than asked, so each goes on where the last ended, until the end
        // of the file or a full buffer.
        const ssize_t count = ::read(fd.get(), bytes.data() + filled,
                                     static_cast<std::size_t>(bytes.size() - filled));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            file.error = cannotRead(errno);
            return file;
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    bytes.truncate(filled);
    // The bound counts the line ending too: 4096 characters of ASCII and a newline make 4097 bytes
    // and are refused.
    if (filled > kMaxBytes) {
        file.error = QStringLiteral("larger than %1 bytes: not a password file").arg(kMaxBytes);
        return file;
    }
    if (bytes.endsWith('\n')) {
        // One ending only: "abc\r\n" becomes "abc", while "abc\n\n" keeps a newline and is refused
        // below as more than one line.
        bytes.chop(bytes.endsWith("\r\n") ? 2 : 1);
    }
    if (bytes.isEmpty()) {
        file.error = QStringLiteral("empty: it must hold the password");
        return file;
    }
    if (bytes.contains('\0')) {
        file.error = QStringLiteral("holds a NUL byte, which no password can");
        return file;
    }
    if (bytes.contains('\n') || bytes.contains('\r')) {
        file.error = QStringLiteral("holds more than one line: it must hold the password alone");
        return file;
    }
    // Stateless makes a sequence cut off at the end an error, instead of keeping it for a next
    // call. The conversion happens in the assignment, so hasError() is asked only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    file.password = decoder.decode(bytes);
    if (decoder.hasError()) {
        file.password.clear();
        file.error = QStringLiteral("not UTF-8 text");
    }
    return file;
}

bool PasswordFile::isReadableByOthers(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 &&
           (status.st_mode & S_IROTH) != 0;
}
