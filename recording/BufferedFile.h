#pragma once

#include "net/UniqueFd.h"

#include <QString>

#include <cstdint>
#include <vector>

// A file read at any offset through one window of kWindowBytes, so that reading a file of many
// small records costs a system call for every window, not for every record, and never holds
// more of the file than the window.
class BufferedFile
{
public:
    static constexpr std::int64_t kWindowBytes = 64 * 1024;

    // fd: open for reading; size: the file's length, which reads never go past.
    BufferedFile(UniqueFd fd, std::int64_t size);

    std::int64_t size() const { return m_size; }
    // Copies count bytes at offset to destination. False, with a ready-to-show text in error,
    // when the range passes the size or the file cannot give the bytes (a read error, or a file
    // shortened while it is read).
    bool readAt(std::int64_t offset, void *destination, std::int64_t count, QString &error);

private:
    // pread until count bytes or the end of the file: the bytes read, or -1 with errno set.
    std::int64_t readFromFile(std::int64_t offset, char *destination, std::int64_t count);

    UniqueFd m_fd;
    std::int64_t m_size;
    std::vector<char> m_window;     // kWindowBytes, allocated on first use
    std::int64_t m_windowStart = 0; // the file offset of m_window's first byte
    std::int64_t m_windowBytes = 0; // how many of m_window's bytes hold the file's
};
