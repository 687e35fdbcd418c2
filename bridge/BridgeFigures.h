#pragma once

#include "bridge/RedisTls.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

// What one bridge to a Redis stream is doing, for the status page and the metrics.
struct BridgeFigures
{
    QString role;                   // "publish" or "source"
    QString url;                    // masked: never the password
    bool connected = false;         // the connection is up and answering
    QString lastEntryId;            // the last entry written (publish) or read (source)
    std::int64_t entriesBehind = 0; // entries not yet in the stream (publish) or not yet read
    std::int64_t outages = 0;       // times the connection was lost or could not be made
    std::int64_t gaps = 0;          // times entries were missed
    bool tls = false;               // rediss://: the connection is TLS, the server verified
    RedisTlsSession tlsSession;     // the TLS session last made: version, server certificate
    QString failure;                // why the connection is down, while it is
    // Through sentinels (redis-sentinel://):
    bool viaSentinels = false;
    QString master;                  // "HOST:PORT" of the master it is or was last up with
    QDateTime masterSince;           // since when that one is the master it is up with
    std::int64_t failovers = 0;      // times the master changed from one node to another
    double secondsWithoutMaster = 0; // without a master since it first had one, in total
};
