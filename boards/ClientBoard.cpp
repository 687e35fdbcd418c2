/*
 * Wraps an already accepted connection as a scoreboard; open() is good for one call, since it
 * moves the descriptor to the link before emitting opened().
 */
#include "boards/ClientBoard.h"

ClientBoard::ClientBoard(UniqueFd connection, DescriptorReserve::OutsiderShare share,
                         const QString &peer, const BoardServices &services, QObject *parent)
    : TcpScoreboard(BoardTarget{peer, 0, {}}, services, parent)
    , m_connection(std::move(connection))
    , m_share(std::move(share))
{}

void ClientBoard::open(Clock::time_point, Clock::time_point)
{
    link().adopt(std::move(m_connection));
    emit opened();
}
