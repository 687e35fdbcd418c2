/*
 * Serves reads at any offset out of one window of the file held in memory, and refills that window
 * from the requested offset when a request does not lie wholly inside it. Requests as large as the
 * window go past it and leave its contents as they were. Each system call names its own offset, so
 * the descriptor's position plays no part.
 */
#include "recording/BufferedFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

BufferedFile::BufferedFile(UniqueFd fd, std::int64_t size)
    : m_fd(std::move(fd))
    , m_size(size)
{}

bool BufferedFile::readAt(std::int64_t offset, void *destination, std::int64_t count,
                          QString &error)
{
    // Subtracting from m_size keeps offset + count from overflowing. In a file of 100 bytes, 30
    // bytes at offset 70 pass and at 71 are refused.
    if (offset < 0 || count < 0 || count > m_size || offset > m_size - count) {
        error = QStringLiteral("a read past the end of the file (%1 bytes at offset %2)")
                    .arg(count)
                    .arg(offset);
        return false;
    }
    if (count == 0) {
        return true; // an empty payload, whose destination may be null
    }
    char *bytes = static_cast<char *>(destination);
    if (offset >= m_windowStart && offset + count <= m_windowStart + m_windowBytes) {
        std::memcpy(bytes, m_window.data() + (offset - m_windowStart),
                    static_cast<std::size_t>(count));
        return true;
    }
    std::int64_t got = 0;
    if (count >= kWindowBytes) {
        // As large as the window or more: straight to its place, without a copy.
        got = readFromFile(offset, bytes, count);
    } else {
        m_window.resize(kWindowBytes);
        // The window begins at the request itself, not at a multiple of its size: 21 bytes at
        // 65530 pass the end of a window at 0, so the next one starts at 65530.
        m_windowStart = offset;
        m_windowBytes = readFromFile(offset, m_window.data(), kWindowBytes);
        got = m_windowBytes;
        if (m_windowBytes < 0) {
            // A failed refill has to empty the window, or a later request could match the new
            // start and be given stale bytes.
            m_windowBytes = 0;
        } else {
            std::memcpy(bytes, m_window.data(), static_cast<std::size_t>(std::min(count, got)));
        }
    }
    if (got < 0) {
        error = QStringLiteral("cannot read at offset %1: %2")
                    .arg(offset)
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (got < count) {
        error = QStringLiteral("the file was shortened while it was read (at offset %1)")
                    .arg(offset + got);
        return false;
    }
    return true;
}

std::int64_t BufferedFile::readFromFile(std::int64_t offset, char *destination, std::int64_t count)
{
    std::int64_t got = 0;
    while (got < count) {
        const ssize_t read = ::pread(m_fd.get(), destination + got,
                                     static_cast<std::size_t>(count - got), offset + got);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return -1;
        }
        // The end of the file came early. The short count lets readAt() tell a shortened file from
        // a read error.
        if (read == 0) {
            break;
        }
        got += read;
    }
    return got;
}
