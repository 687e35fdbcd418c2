#pragma once

#include <QString>

// What a source is, told the same way for every kind: the status, the log and the recordings
// name it by this.
struct SourceIdentity
{
    enum class Kind {
        Tcp,    // a connection to the relay's listener
        Serial, // a serial line the relay reads
        Stream, // a stream in Redis, as another relay publishes it
        Follow, // an active relay at the venue, which this standby follows
    };

    // The kind's name as the status shows it: tcp, serial, stream, follow.
    static QString kindName(Kind kind);

    Kind kind = Kind::Tcp;
    // Where it comes from: "a.b.c.d:port" or "[2001:db8::1]:port"; "serial:/dev/ttyS0"; the
    // stream's URL with its password masked; the followed relay's "host:port".
    QString peer;
    QString line = {}; // a serial line's settings ("9600,8N1"); empty for other kinds
};
