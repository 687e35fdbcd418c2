#pragma once

#include "engine/UdpOptions.h"
#include "journal/JournalCursor.h"

#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <memory>

class QUdpSocket;

// One UDP scoreboard's sending: each chunk of the live stream as it arrives, as one datagram,
// or several where it is longer than kMaxDatagram, to a unicast address or a multicast group.
// There is no connection and no one to replay to, so it starts at the journal's tail. A send
// never waits: a datagram the system cannot take now (its buffer full) is dropped and counted.
// Engine thread only.
class UdpScoreboard
{
public:
    // What fits in one Ethernet frame (1500 bytes, less the IPv4 and UDP headers): a datagram
    // no larger is never cut into fragments, of which the loss of one loses it whole.
    static constexpr std::size_t kMaxDatagram = 1472;

    UdpScoreboard();
    ~UdpScoreboard();
    UdpScoreboard(const UdpScoreboard &) = delete;
    UdpScoreboard &operator=(const UdpScoreboard &) = delete;

    // Makes the socket for destination (IPv4, dotted quad) and port, and sends from cursor on.
    // 0, or the errno of what failed with a ready-to-show text in error.
    int open(const QString &destination, int port, const UdpOptions &options, JournalCursor cursor,
             QString &error);
    // Sends every chunk that waits; none is left waiting after it.
    void send();
    // Closes the socket.
    void close();

    // How far it has come in the journal (JournalCursor::position()).
    std::int64_t journalPosition() const { return m_cursor.position(); }
    void leaveFinishedRuns() { m_cursor.leaveFinishedRuns(); }
    std::int64_t bytesSent() const { return m_bytesSent; }
    std::int64_t datagramsSent() const { return m_datagramsSent; }
    std::int64_t datagramsDropped() const { return m_datagramsDropped; }

private:
    std::unique_ptr<QUdpSocket> m_socket; // while open
    QHostAddress m_destination;           // a unicast address or a multicast group
    quint16 m_port = 0;                   // its UDP port
    JournalCursor m_cursor;               // what has been sent or dropped
    std::int64_t m_bytesSent = 0;         // in datagrams the system took
    std::int64_t m_datagramsSent = 0;     // that the system took
    std::int64_t m_datagramsDropped = 0;  // that it could not take, never sent
};
