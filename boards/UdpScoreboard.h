#pragma once

#include "boards/BoardKind.h"
#include "boards/BoardLink.h"
#include "boards/UdpOptions.h"
#include "journal/JournalCursor.h"

#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <memory>

class QUdpSocket;

// One UDP scoreboard's sending ("udp:239.1.2.3", with a port and its UdpOptions): each chunk of
// the live stream as it arrives, as one datagram, or several where it is longer than
// kMaxDatagram, to a unicast address or a multicast group. There is no connection and no one to
// replay to, so it starts at the journal's tail, and at a Stop it closes. A send never waits: a
// datagram the system cannot take now (its buffer full) is dropped and counted. Engine thread
// only.
class UdpScoreboard : public BoardLink
{
    Q_OBJECT

public:
    // What fits in one Ethernet frame (1500 bytes, less the IPv4 and UDP headers): a datagram
    // no larger is never cut into fragments, of which the loss of one loses it whole.
    static constexpr std::size_t kMaxDatagram = 1472;

    // The kind's row in the table of kinds: "udp:" and a unicast or multicast IPv4 address, a
    // port, and its options key Udp4TabloNN.
    static const BoardKind &kind();

    explicit UdpScoreboard(const BoardTarget &target, QObject *parent = nullptr);
    ~UdpScoreboard() override;

    Abilities abilities() const override { return {false}; }
    // Makes the socket for the destination. A failure's text is ready to show.
    void open(Clock::time_point now, Clock::time_point deadline) override;
    void begin(JournalCursor cursor, Clock::time_point now) override;
    // Sends every chunk that waits; none is left waiting after it.
    int send(Clock::time_point now) override;
    bool hasUnsent() const override { return !m_cursor.caughtUp(); }
    std::int64_t position() const override { return m_cursor.position(); }
    std::optional<Clock::time_point> oldestUnsentArrival() const override
    {
        return m_cursor.oldestWaitingArrival();
    }
    void leaveFinishedRuns() override { m_cursor.leaveFinishedRuns(); }
    // Nothing waits for a datagram's receiver.
    bool stalled(Clock::time_point, Clock::duration) override { return false; }
    bool isBusy() const override { return false; }
    int check(Clock::time_point) override { return 0; }
    // Closes the socket.
    void close() override;
    std::int64_t chunksSent() const override { return m_cursor.chunksTaken(); }
    std::int64_t bytesSent() const override { return m_cursor.bytesTaken(); }
    // Bytes in the datagrams the system took.
    std::int64_t bytesTaken() const override { return m_bytesSent; }
    std::int64_t datagramsSent() const override { return m_datagramsSent; }
    std::int64_t datagramsDropped() const override { return m_datagramsDropped; }

private:
    const QString m_address;              // the destination as written, dotted quad
    const QString m_options;              // how datagrams leave, as written
    std::unique_ptr<QUdpSocket> m_socket; // while open
    QHostAddress m_destination;           // a unicast address or a multicast group
    quint16 m_port = 0;                   // its UDP port
    JournalCursor m_cursor;               // what has been sent or dropped
    std::int64_t m_bytesSent = 0;         // in datagrams the system took
    std::int64_t m_datagramsSent = 0;     // that the system took
    std::int64_t m_datagramsDropped = 0;  // that it could not take, never sent
};
