#include "boards/HostLookup.h"

#include "net/SocketOps.h"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

// What the lookup thread and its owner share; the thread holds it until it ends, so that it may
// outlive the owner.
struct HostLookup::Shared
{
    std::mutex lock;              // guards every member below
    HostLookup *owner = nullptr;  // where answers are posted; null once the owner is gone
    Resolve resolve;              // what answers a lookup
    std::uint64_t wanted = 0;     // the ticket whose answer the owner waits for; 0: none
    bool threadRunning = false;   // a lookup thread is running
    std::string nextName;         // a lookup that waits for the running thread
    std::uint64_t nextTicket = 0; // its ticket; 0: none waits
};

HostLookup::HostLookup(QObject *parent, Resolve resolve)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    m_shared->resolve = resolve ? std::move(resolve) : Resolve(SocketOps::lookUpHost);
}

HostLookup::~HostLookup()
{
    const std::lock_guard<std::mutex> guard(m_shared->lock);
    // A thread still running finds nobody to tell and ends on its own.
    m_shared->owner = nullptr;
    m_shared->wanted = 0;
    m_shared->nextTicket = 0;
}

void HostLookup::setResolver(Resolve resolve)
{
    const std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->resolve = std::move(resolve);
}

int HostLookup::start(const std::string &name)
{
    const std::uint64_t ticket = ++m_lastTicket;
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->wanted = ticket;
    if (m_shared->threadRunning) {
        // The running thread takes it next; one that waited before it is called off.
        m_shared->nextName = name;
        m_shared->nextTicket = ticket;
        m_pending = ticket;
        return 0;
    }
    try {
        // Detached: a resolver that does not return must not hold up the engine's teardown.
        std::thread(run, m_shared, name, ticket).detach();
    } catch (const std::system_error &) {
        m_shared->wanted = 0;
        m_pending = 0;
        return EAGAIN;
    }
    m_shared->threadRunning = true;
    m_pending = ticket;
    return 0;
}

void HostLookup::cancel()
{
    const std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->wanted = 0;
    m_shared->nextTicket = 0;
    m_pending = 0;
}

void HostLookup::run(std::shared_ptr<Shared> shared, std::string name, std::uint64_t ticket)
{
    for (;;) {
        Resolve resolve;
        {
            const std::lock_guard<std::mutex> guard(shared->lock);
            resolve = shared->resolve;
        }
        std::vector<SocketAddress> addresses;
        std::string reason;
        const int code = resolve(name, addresses, reason);

        const std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->owner && shared->wanted == ticket) {
            // Posted under the lock: the owner cannot go away before the post is made, and
            // Qt drops what was posted to an object that is gone by the time it is delivered.
            HostLookup *owner = shared->owner;
            QMetaObject::invokeMethod(
                owner,
                [owner, ticket, code, addresses = std::move(addresses),
                 reason = std::move(reason)] { owner->deliver(ticket, code, addresses, reason); },
                Qt::QueuedConnection);
        }
        if (shared->nextTicket == 0) {
            shared->threadRunning = false;
            return;
        }
        name = std::move(shared->nextName);
        ticket = std::exchange(shared->nextTicket, 0);
    }
}

void HostLookup::deliver(std::uint64_t ticket, int code,
                         const std::vector<SocketAddress> &addresses, const std::string &reason)
{
    // An answer to a lookup called off or started again since is no answer to anything.
    if (ticket != m_pending) {
        return;
    }
    m_pending = 0;
    emit found(code, addresses, QString::fromStdString(reason));
}
