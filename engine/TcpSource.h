#pragma once

#include "boards/SocketWatch.h"
#include "engine/EngineTimer.h"
#include "engine/RelayTimes.h"
#include "journal/PacketJournal.h"
#include "net/UniqueFd.h"
#include "sources/SourceSink.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <vector>

// The source connection and its receive pump: what the scoring system sends is read as soon as
// it arrives, a burst at a time, and fed through the sink to the scoreboards. When the sink
// holds it back, the source is read no more (its sender is held by the connection's flow
// control) and what was not kept is offered again until the scoreboards have freed memory for
// it. Runs on the engine's thread.
class TcpSource : public QObject
{
    Q_OBJECT

public:
    // sink: where the bytes go; journal: the sink's, whose clears tell when held bytes belong
    // to nobody; times: what it goes by. All outlive the source.
    TcpSource(SourceSink &sink, const PacketJournal &journal, const RelayTimes &times,
              QObject *parent = nullptr);

    // Makes connection the source, replacing any other without a word; the journal is cleared
    // once it sends its first byte, so that a connection that closes silent changes nothing.
    void adopt(UniqueFd connection);
    // Closes the source connection, if any; tells the sink it ended. What it held back is still
    // offered until the journal is cleared.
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
    // Bytes it received wait in its buffer to be kept (the sink held it back); no connection is
    // read meanwhile, and they go before anything a newcomer sends.
    bool isHeld() const { return m_nHeldFrom < m_nHeldTo; }
    // Whether arriving data runs ReceiveAndForward (from adopt() on, and again once a hold
    // ends); tests turn it off to make each receive burst themselves.
    void setReceiveWatch(bool enabled) { m_notifySourceReadable.setEnabled(enabled); }

signals:
    // The source's stream ended during ReceiveAndForward; the connection is closed already.
    void lost();
    // A hold ended: the source is read again.
    void resumed();

private:
    // One receive into the journal: the bytes it brought, 0 when nothing more is to come now
    // or the source is held.
    std::size_t ReceiveFromSource();
    // Keeps the received bytes [data, data + count) through the sink; the time they came is the
    // source's latest.
    std::size_t KeepSourceBytes(const char *data, std::size_t count);
    // The sink held the source back: its bytes m_receiveBuffer[from, to) were not kept, and the
    // source is read no more until they are.
    void HoldSource(std::size_t from, std::size_t to);
    // Offers the held bytes again, and reads the source again once they are kept.
    void ResumeHeldSource();

    SourceSink &m_sink;                 // takes the bytes: the relay core
    const PacketJournal &m_journal;     // where the sink keeps them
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
