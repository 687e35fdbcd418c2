#pragma once

#include "boards/SocketWatch.h"
#include "engine/EngineTimer.h"
#include "engine/RelayTimes.h"
#include "net/UniqueFd.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <vector>

class RelayCore;

// The source connection and its receive pump: what the scoring system sends is read as soon as
// it arrives, a burst at a time, and fed through the relay core to the scoreboards. When the
// journal has no memory for it, the source is read no more (its sender is held by the
// connection's flow control) until the scoreboards have freed some. Runs on the engine's thread.
class TcpSource : public QObject
{
    Q_OBJECT

public:
    // core: where the bytes go; times: what it goes by. Both outlive the source.
    TcpSource(RelayCore &core, const RelayTimes &times, QObject *parent = nullptr);

    // Makes connection the source, replacing any other without a word; the journal is cleared
    // once it sends its first byte, so that a connection that closes silent changes nothing.
    void adopt(UniqueFd connection);
    // Closes the source connection, if any; tells the source as disconnected.
    void close();

    // Receives what the source has sent, up to kReceivesPerBurst receives, then sends it on;
    // tells lost() when the source has gone.
    void ReceiveAndForward();
    // Receives what has arrived by now and sends it on; a source that goes on sending does not
    // keep this going.
    void ReceiveWaitingFromSource();

    bool isOpen() const { return m_sockSource.isOpen(); }
    // The source's descriptor; -1 without one.
    int descriptor() const { return m_sockSource.get(); }
    // The source's address and port ("a.b.c.d:port", also for an IPv4 source of a listener on
    // ::, or "[2001:db8::1]:port"); empty without a source.
    QString peer() const;
    // The current (or latest) source has sent at least one byte.
    bool hasSpoken() const { return m_bSourceHasSpoken; }
    // When its latest bytes came, or when it was accepted.
    RelayTimes::Clock::time_point lastHeard() const { return m_sourceLastHeard; }
    // Bytes it sent wait for memory in the journal; it is not read meanwhile.
    bool isHeld() const { return m_nHeldFrom < m_nHeldTo; }
    // Whether arriving data runs ReceiveAndForward (from adopt() on, and again once a hold
    // ends); tests turn it off to make each receive burst themselves.
    void setReceiveWatch(bool enabled) { m_notifySourceReadable.setEnabled(enabled); }

signals:
    // A source connection was adopted (true) or closed (false).
    void stateChanged(bool connected);
    // The source's stream ended during ReceiveAndForward; the connection is closed already.
    void lost();
    // A hold ended: the source is read again.
    void resumed();

private:
    // One receive into the journal: the bytes it brought, 0 when nothing more is to come now
    // or the source is held.
    std::size_t ReceiveFromSource();
    // Keeps the received bytes [data, data + count) through the core; the time they came is the
    // source's latest.
    std::size_t KeepSourceBytes(const char *data, std::size_t count);
    // The source's bytes m_receiveBuffer[from, to) found no memory: the source is read no more
    // until they are kept.
    void HoldSource(std::size_t from, std::size_t to);
    // Keeps the held bytes if memory has come back, and then reads the source again.
    void ResumeHeldSource();

    RelayCore &m_core;                  // the journal and the links
    const RelayTimes &m_times;          // its clock and how often a held source looks
    UniqueFd m_sockSource;              // the accepted source connection
    SocketWatch m_notifySourceReadable; // runs ReceiveAndForward while a source is connected
    bool m_bSourceHasSpoken = false;    // the source has sent at least one byte
    RelayTimes::Clock::time_point m_sourceLastHeard; // its latest bytes, or its accept
    // What one receive takes at most: a large receive is one system call where receives of a
    // chunk each would be many.
    std::vector<char> m_receiveBuffer = std::vector<char>(64 * 1024);
    // The held bytes, m_receiveBuffer[m_nHeldFrom, m_nHeldTo); empty while the source is read.
    std::size_t m_nHeldFrom = 0;
    std::size_t m_nHeldTo = 0;
    std::int64_t m_nHeldClears = 0; // the journal's clear count when they were held
    EngineTimer m_sourceHoldTimer;  // runs ResumeHeldSource while the source is held
};
