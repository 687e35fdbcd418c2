#pragma once

#include "net/SocketAddress.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Looks a scoreboard's host name up without blocking the engine: the system's resolver runs on a
// thread of the lookup's own, and its answer comes back as found() on the thread that owns the
// lookup, through its event loop. At most one thread per lookup object at any time: a lookup
// started while an earlier one (called off, but not yet returned from the resolver) still runs
// waits for that thread, which takes it next; so a resolver that never returns holds one thread,
// never a pile of them. Calling a lookup off, or destroying the object, never waits for the
// resolver: its answer is dropped when it comes.
//
// Threads: every member runs on the owner's thread. The lookup thread only calls the resolver
// and posts its answer; it touches the object only through the state that both share, under its
// lock.
class HostLookup : public QObject
{
    Q_OBJECT

public:
    // The blocking call that answers a lookup: 0 and the addresses, or an errno and the reason
    // (SocketOps::lookUpHost).
    using Resolve = std::function<int(const std::string &name,
                                      std::vector<SocketAddress> &addresses, std::string &reason)>;

    // resolve: what answers, called on the lookup thread; the system's resolver unless a test
    // gives its own.
    explicit HostLookup(QObject *parent = nullptr, Resolve resolve = {});
    ~HostLookup() override;
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    // Answers the lookups started from now on with resolve instead (a test's own resolver).
    void setResolver(Resolve resolve);

    // Looks name up, calling off any lookup under way. 0, or an errno (EAGAIN) when no thread
    // could be started; then nothing is under way.
    int start(const std::string &name);
    // Calls off the lookup under way, if any: found() is not emitted for it.
    void cancel();
    // A lookup has started and its answer has not come yet.
    bool isPending() const { return m_pending != 0; }

signals:
    // The answer to the latest start(): code 0 and the addresses to try in their order, or an
    // errno and the resolver's reason.
    void found(int code, const std::vector<SocketAddress> &addresses, const QString &reason);

private:
    struct Shared;

    // The lookup thread: answers name, then each lookup that waited for it, and ends.
    static void run(std::shared_ptr<Shared> shared, std::string name, std::uint64_t ticket);
    // On the owner's thread: the answer to lookup ticket arrived.
    void deliver(std::uint64_t ticket, int code, const std::vector<SocketAddress> &addresses,
                 const std::string &reason);

    std::shared_ptr<Shared> m_shared; // what the lookup thread and this object share
    std::uint64_t m_pending = 0;      // the ticket of the lookup under way; 0: none
    std::uint64_t m_lastTicket = 0;   // the latest ticket given; each start() takes the next
};
