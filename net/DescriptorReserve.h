#pragma once

// The process's descriptors are shared between what the relay needs for itself (a thread's
// wake-up, a message box, the log, a recording file, a relink, a status reply) and the
// connections that strangers open to it (candidates for the source, status clients). Strangers
// may hold at most the soft limit less kReserved at once, so that however many connections a
// flood brings, the relay's own needs still find a descriptor.
//
// Threads: any; the count is shared by the engine's thread and the status endpoint's.
namespace DescriptorReserve {

// Descriptors that no connection from outside may take.
constexpr long long kReserved = 32;

// Raises the soft limit on open descriptors to the hard one: a desktop session's 1,024 is
// soon reached by a relay with many clients. 0, or an errno. At a program's start.
int raiseSoftLimit();
// The soft limit on open descriptors now; 0 when it cannot be read.
long long softLimit();
// Descriptors held for connections from outside now.
long long heldForOutsiders();

// One descriptor held for a connection from outside, counted while the share lives.
class OutsiderShare
{
public:
    // A share when strangers hold fewer than the soft limit less kReserved; an empty one
    // otherwise, and the connection it was asked for is to be refused.
    static OutsiderShare take();

    OutsiderShare() = default;
    OutsiderShare(OutsiderShare &&other) noexcept;
    OutsiderShare &operator=(OutsiderShare &&other) noexcept;
    OutsiderShare(const OutsiderShare &) = delete;
    OutsiderShare &operator=(const OutsiderShare &) = delete;
    ~OutsiderShare();

    explicit operator bool() const { return m_held; }

private:
    bool m_held = false; // counted in heldForOutsiders()
};

} // namespace DescriptorReserve
