/*
 * Keeps one process-wide atomic count of the shares that live: take() raises it, the destructor
 * and move assignment lower it. The ceiling is worked out from the current soft limit at each
 * take, so raiseSoftLimit() helps only the takes that come after it.
 */
#include "net/DescriptorReserve.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace DescriptorReserve {

namespace {

std::atomic<long long> g_heldForOutsiders{0}; // the shares that live

} // namespace

int raiseSoftLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return errno;
    }
    if (limit.rlim_cur == limit.rlim_max) {
        return 0;
    }
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? 0 : errno;
}

long long softLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // RLIM_INFINITY, cast as it is, would come out negative and refuse every share.
    return limit.rlim_cur == RLIM_INFINITY ? (1LL << 62) : static_cast<long long>(limit.rlim_cur);
}

long long heldForOutsiders()
{
    return g_heldForOutsiders.load();
}

OutsiderShare OutsiderShare::take()
{
    // Read at each take: a limit that an operator (or prlimit) changes applies at once.
    const long long most = softLimit() - kReserved;
    long long held = g_heldForOutsiders.load();
    // A failed exchange reloads held, so the bound is tested again before every try. A limit of
    // 1024 gives 992 shares; an unreadable one gives -32, and so none.
    do {
        if (held >= most) {
            return {};
        }
    } while (!g_heldForOutsiders.compare_exchange_weak(held, held + 1));
    OutsiderShare share;
    share.m_held = true;
    return share;
}

OutsiderShare::OutsiderShare(OutsiderShare &&other) noexcept
    : m_held(std::exchange(other.m_held, false))
{}

OutsiderShare &OutsiderShare::operator=(OutsiderShare &&other) noexcept
{
    if (this != &other) {
        if (m_held) {
            --g_heldForOutsiders;
        }
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

OutsiderShare::~OutsiderShare()
{
    if (m_held) {
        --g_heldForOutsiders;
    }
}

} // namespace DescriptorReserve
