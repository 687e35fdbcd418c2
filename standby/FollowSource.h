#pragma once

#include "bridge/RedisTls.h"
#include "engine/EngineTimer.h"
#include "sources/SourceIdentity.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <chrono>
#include <cstdint>
#include <optional>

class RelayEngine;

// A standby's source (FollowFrom): the active relay's follower port. It greets with the run its
// journal holds and how much of it, and feeds the engine's sink what comes, chunk for chunk,
// under the active's run identity (RelayCore::followRun), so that its journal holds the run as
// the active's does. A link that breaks, is refused, says what the protocol does not, or brings
// no frame for a while (the active's ticks come every second) is made again; the greeting then
// resumes where the journal stands. With TLS (setTls) the link is a TLS session in which the
// relay shows its certificate and checks the active's against the authorities and its name
// (RedisServerName, else the host); the frames inside are the same. Engine thread only.
class FollowSource : public QObject
{
    Q_OBJECT

public:
    // What the status tells of the link.
    struct Figures
    {
        QString active;            // "host:port"
        bool following = false;    // linked, and frames come
        std::uint64_t run = 0;     // the run the journal holds
        std::int64_t offset = 0;   // its bytes that the journal holds
        std::int64_t lagBytes = 0; // what the active had told beyond that at its last tick
        QString lastFailure;       // why the link last broke; empty: never
    };

    // engine outlives the source.
    FollowSource(RelayEngine &engine, const QString &host, int port, QObject *parent = nullptr);
    ~FollowSource() override;

    // Reads "HOST:PORT": a host name or an IPv4 address, or an IPv6 one in brackets
    // ("[2001:db8::2]:8471"), and a port from 1 to 65535.
    static bool parsePlace(const QString &text, QString &host, int &port);

    // Links to the active, and again after each loss. afresh: the journal is not the active's
    // (this relay was the active one until now), so the run is asked for from its start.
    void start(bool afresh = false);
    // Closes the link for good; the journal keeps what it holds.
    void stop();
    // TLS for the links made from now on: the relay's certificate and key, the authorities
    // that must have signed the active's certificate, and the name it must carry; none: plain
    // TCP.
    void setTls(std::optional<RedisTls> tls) { m_tls = std::move(tls); }
    bool isFollowing() const { return m_bFollowing; }
    Figures figures() const;

signals:
    // A line for the log.
    void reported(QtMsgType type, const QString &text);

private:
    void connectNow();
    // A socket of the kind the link is made with now (TLS or not), in place of one of the other.
    void makeSocket();
    void onSocketError(QAbstractSocket::SocketError error);
    void onConnected();
    void onReadable();
    // Handles the frames that have come whole; false when the link was lost over one.
    bool takeFrames();
    // The link is lost for why: the sink is told, and it is made again a while later.
    void lose(const QString &why);
    SourceIdentity identity() const;
    // The run the journal holds, and its bytes; 0 and 0 for none.
    std::uint64_t heldRun() const;
    std::int64_t heldOffset() const;

    RelayEngine &m_engine;
    QString m_host;
    int m_port;
    std::optional<RedisTls> m_tls;  // TLS for the next link; none: plain TCP
    QTcpSocket *m_socket = nullptr; // the link, a child of this one: a QSslSocket with TLS
    QString m_tlsRefusal;           // why the active's certificate was refused; empty: it was not
    QByteArray m_in;                // what came and is not a whole frame yet
    EngineTimer m_retry;            // makes the link again after a loss
    EngineTimer m_silence;          // gives the link up when no frame comes
    bool m_bStarted = false;        // start() ran, stop() did not
    bool m_bFollowing = false;      // linked, its greeting sent
    bool m_bAfresh = false;         // greets as holding nothing, until a run frame has come
    bool m_bFramed = false;         // a frame came on this link
    std::int64_t m_activeEnd = -1;  // where the run ends at the active, as its last tick said
    std::uint64_t m_tickRun = 0;    // the run of that tick
    QString m_lastFailure;
    // How long the next retry waits: short at first (the other relay of a pair may still be a
    // standby for a moment while the address moves), doubling up to followRetry.
    std::chrono::milliseconds m_retryDelay{kFirstRetry};
    static constexpr std::chrono::milliseconds kFirstRetry{25};
};
