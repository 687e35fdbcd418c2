#pragma once

#include "net/UniqueFd.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// The connection to a relay's source port, as the scoring system makes it: blocking, without
// Nagle's wait (each chunk leaves when it is sent), and without SIGPIPE.
class ReplayConnection
{
public:
    // How long each of a host's addresses is given to answer.
    static constexpr int kConnectTimeoutMs = 10000;

    // Connects to host:port; a name is looked up and each of its addresses tried in turn.
    // Nothing, with a ready-to-show text in error, when none answers.
    static std::optional<ReplayConnection> connectTo(const QString &host, std::uint16_t port,
                                                     QString &error);

    // Sends all of bytes, waiting (asleep, not spinning) while the relay takes none. False,
    // with a ready-to-show text in error, once the connection has failed.
    bool sendAll(QByteArrayView bytes, QString &error);
    // Ends the sending side in order, so that the relay reads the end of the stream after
    // the last byte; the descriptor closes with the object.
    void finish();

private:
    ReplayConnection(UniqueFd socket, QString peer);

    UniqueFd m_socket;
    QString m_peer; // "host:port", for the texts
};
