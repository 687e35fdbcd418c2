#pragma once

#include "boards/SocketWatch.h"
#include "engine/EngineTimer.h"
#include "engine/RelayTimes.h"
#include "net/UniqueFd.h"
#include "sources/SourceSink.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <vector>

#include <sys/uio.h>

// The source connection and its receive pump: what the scoring system sends is read as soon as
// it arrives, a burst at a time, straight into the journal's tail through the sink, and sent on
// to the scoreboards. When the sink has no room and holds it back, the source is read no more
// (its sender is held by the connection's flow control) until the scoreboards have freed memory
// for its bytes. Runs on the engine's thread.
class TcpSource : public QObject
{
    Q_OBJECT

public:
    // sink: where the bytes go; times: what it goes by. Both outlive the source.
    TcpSource(SourceSink &sink, const RelayTimes &times, QObject *parent = nullptr);

    // Makes connection the source, replacing any other without a word; the journal is cleared
    // once it sends its first byte, so that a connection that closes silent changes nothing.
    void adopt(UniqueFd connection);
    // Closes the source connection, if any, and ends a hold; tells the sink it ended.
    void close();

    // Receives what the source has sent, up to half a mebibyte (a burst), then sends it on;
    // tells lost() when the source has gone.
    void ReceiveAndForward();
    // What arriving data runs: as ReceiveAndForward, with up to a mebibyte where the smallest
    // cut allows it (setSmallestCut); a run's first wake-up takes one chunk (4 KiB), sent on its
    // own.
    void ReceiveArrived();
    // The fewest bytes behind the journal's tail at which any reader is cut (the journal's
    // limit, a door's limit); 0 for none. Below 2 MiB a wake-up takes one burst, so that a link
    // that keeps up stays at most half that far behind before it is sent what came.
    void setSmallestCut(std::int64_t bytes);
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
    // The source is held back for want of journal memory: what it sent waits unread in its
    // connection, whose flow control holds its sender, and goes before anything a newcomer sends.
    bool isHeld() const { return m_bHeld; }
    // Whether arriving data runs ReceiveArrived (from adopt() on, and again once a hold
    // ends); tests turn it off to make each receive burst themselves.
    void setReceiveWatch(bool enabled) { m_notifySourceReadable.setEnabled(enabled); }

signals:
    // The source's stream ended during ReceiveAndForward; the connection is closed already.
    void lost();
    // A hold ended: the source is read again.
    void resumed();

private:
    // Receives up to most bytes, then sends them on; tells lost() when the source has gone.
    void ReceiveAndForwardUpTo(std::size_t most);
    // One receive of at most most bytes straight into the journal's tail: the bytes it brought,
    // 0 when nothing more is to come now or the source is held. filled: the receive took all
    // the room it had, so more may wait.
    std::size_t ReceiveFromSource(std::size_t most, bool &filled);
    // The sink had no room even without the past: one receive the old way, whose chunks the
    // sink counts as lost when it cannot keep them either.
    std::size_t ReceiveWithoutRoom();
    // The sink held the source back: it is read no more until there is room for its bytes.
    void HoldSource();
    // Asks for room again, and reads the source again once there is.
    void ResumeHeldSource();

    SourceSink &m_sink;                 // takes the bytes: the relay core
    const RelayTimes &m_times;          // its clock and how often a held source looks
    UniqueFd m_sockSource;              // the accepted source connection
    SocketWatch m_notifySourceReadable; // runs ReceiveAndForward while a source is connected
    bool m_bSourceHasSpoken = false;    // the source has sent at least one byte
    RelayTimes::Clock::time_point m_sourceLastHeard; // its latest bytes, or its accept
    // Where one receive puts its bytes: the journal's chunks, a chunk a slice.
    std::vector<iovec> m_receiveSlices;
    std::size_t m_nWakeBytes = std::size_t{512} << 10; // what one wake-up takes at most
    bool m_bHeld = false;          // held back by the sink: the source is not read
    EngineTimer m_sourceHoldTimer; // runs ResumeHeldSource while the source is held
};
