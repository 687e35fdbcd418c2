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
    // How long the relay is given to close its side after the end of the stream.
    static constexpr int kCloseTimeoutMs = 10000;

    // Connects to host:port; a name is looked up and each of its addresses tried in turn.
    // Nothing, with a ready-to-show text in error, when none answers.
    static std::optional<ReplayConnection> connectTo(const QString &host, std::uint16_t port,
                                                     QString &error);

    // Sends all of bytes, waiting (asleep, not spinning) while the relay takes none. False,
    // with a ready-to-show text in error, once the connection has failed.
    bool sendAll(QByteArrayView bytes, QString &error);
    // Ends the sending side in order, so that the relay reads the end of the stream after the
    // last byte, and waits (at most kCloseTimeoutMs) for the relay to close its own: a relay
    // that took the stream closes once it has read its end, having acknowledged every byte; one
    // that refused it or cut it short closed before, or resets the connection. False, with a
    // ready-to-show text in error, unless the relay took it. The descriptor closes with the
    // object.
    bool finish(QString &error);

private:
    ReplayConnection(UniqueFd socket, QString peer);

    // Reads and drops what the relay sent, without waiting: false once it has closed or reset
    // the connection (closed then says which: 0 for an orderly close, or the errno).
    bool readWhatCame(int &closed);

    UniqueFd m_socket;
    QString m_peer;                // "host:port", for the texts
    std::uint64_t m_sentBytes = 0; // handed to the connection so far
};
