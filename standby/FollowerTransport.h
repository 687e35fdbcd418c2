#pragma once

#include "bridge/RedisTls.h"
#include "net/SocketOps.h"
#include "net/UniqueFd.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <sys/uio.h>

// What the active relay's side of a follower link sends and receives through: a standby's
// accepted connection as it is, or a TLS session on it. The greeting, the frames and their bytes
// are the same in both; the callers never ask which one they hold. Nothing ever waits: a send
// takes what fits now, and the transport says when more would. Engine thread only.
class FollowerTransport
{
public:
    using Transfer = SocketOps::Transfer;

    // What the transport tells its owner. Each may end the transport (destroy it) while it runs.
    struct Events
    {
        std::function<void()> ready;    // the TLS handshake is done; never for a plain transport
        std::function<void()> readable; // bytes came, or the standby closed (receive says which)
        std::function<void()> writable; // a send would take bytes again, while watched
        // The handshake or the session failed, and why; empty: the standby closed the handshake.
        std::function<void(const QString &why)> failed;
    };

    // TLS transports keep at most this many bytes that the standby has yet to take: beyond
    // it a send takes nothing, so that the journal, not a buffer, holds what it has not read.
    static constexpr std::size_t kTlsPendingBytes = 256 * 1024;

    // A plain transport on connection. parent owns its watches.
    static std::unique_ptr<FollowerTransport> plain(UniqueFd connection, QObject *parent);
    // A TLS session on connection, as its server: the relay shows its certificate and asks for
    // the standby's, which the authorities of tls must have signed. parent owns the session's
    // socket until it is gone.
    static std::unique_ptr<FollowerTransport> tls(UniqueFd connection, const RedisTls &tls,
                                                  QObject *parent);

    virtual ~FollowerTransport() = default;
    FollowerTransport(const FollowerTransport &) = delete;
    FollowerTransport &operator=(const FollowerTransport &) = delete;

    void setEvents(Events events) { m_events = std::move(events); }
    // Whether bytes may be sent and received: always for a plain transport, after the handshake
    // for TLS.
    virtual bool isReady() const = 0;
    // Sends what it takes now of slices; error EAGAIN when nothing, then writable comes.
    virtual Transfer send(const iovec *slices, int count) = 0;
    // Receives at most size bytes; count 0 when the standby has closed, error EAGAIN when
    // nothing waits.
    virtual Transfer receive(char *bytes, std::size_t size) = 0;
    // Whether writable is to come.
    virtual void watchWritable(bool watched) = 0;
    // Turns the standby away: sends last if any and if it fits now (one try, never waited for),
    // drops what the standby sent, and closes. No event comes after.
    virtual void refuseWith(const std::string &last) = 0;
    // Closes at once. No event comes after.
    virtual void close() = 0;

protected:
    FollowerTransport() = default;
    // Runs event from a copy of it: the owner may destroy the transport inside it.
    template<typename Event, typename... Args> static void tell(const Event &event, Args &&...args)
    {
        const Event call = event;
        if (call) {
            call(std::forward<Args>(args)...);
        }
    }

    Events m_events;
};
