#pragma once

#include <utility>

// Owns one file descriptor and closes it exactly once.
class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1) noexcept
        : m_fd(fd)
    {}
    UniqueFd(UniqueFd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return m_fd; }
    bool isOpen() const noexcept { return m_fd >= 0; }
    int release() noexcept { return std::exchange(m_fd, -1); }
    // Closes the old descriptor once; close is never retried, not even after EINTR,
    // since Linux has released the descriptor by then.
    void reset(int fd = -1) noexcept;

private:
    int m_fd;
};
