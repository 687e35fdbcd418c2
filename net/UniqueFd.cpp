#include "net/UniqueFd.h"

#include <unistd.h>

void UniqueFd::reset(int fd) noexcept
{
    const int old = std::exchange(m_fd, fd);
    if (old >= 0) {
        // The result is not looked at: the descriptor is gone whatever close reports.
        ::close(old);
    }
}
