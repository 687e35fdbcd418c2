#pragma once

#include "boards/TcpScoreboard.h"
#include "net/DescriptorReserve.h"
#include "net/UniqueFd.h"

// A board that connected in to the relay (BoardListen): a TCP scoreboard whose connection is
// made already, so that opening it is done at once; from then on it is sent the journal and
// reads and drops what it sends back exactly as a TCP scoreboard that the relay connects to.
// It holds its descriptor among the strangers' (DescriptorReserve). It is sent the past that
// its door's policy says (the whole run by default), and does not drain: at a Stop it closes,
// since it can connect again. Engine thread only.
class ClientBoard : public TcpScoreboard
{
    Q_OBJECT

public:
    // connection: accepted from peer ("a.b.c.d:port"), counted in share.
    ClientBoard(UniqueFd connection, DescriptorReserve::OutsiderShare share, const QString &peer,
                const BoardServices &services, QObject *parent = nullptr);

    Abilities abilities() const override { return {false}; }
    void open(Clock::time_point now, Clock::time_point deadline) override;

private:
    UniqueFd m_connection;                    // until open() hands it to the link
    DescriptorReserve::OutsiderShare m_share; // the connection's descriptor, for its life
};
