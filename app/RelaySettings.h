#pragma once

#include <QString>

#include <array>

// The operator's settings: the port the source connects to, each scoreboard's address and
// port, who may be the source and how much the journal keeps. Nothing here checks a value.
struct RelaySettings
{
    static constexpr int kDefaultPort = 1234;
    static constexpr int kDefaultJournalLimitMiB = 1024;

    int m_nServerPort = kDefaultPort;          // TCP port of the listener
    std::array<QString, 5> m_strClientAddress; // scoreboard i's dotted-quad address
    std::array<int, 5> m_nClientPort{kDefaultPort, kDefaultPort, kDefaultPort, kDefaultPort,
                                     kDefaultPort}; // scoreboard i's TCP port
    QString m_strSourceAllow; // addresses and prefixes that may be the source; empty: anyone
    int m_nJournalLimitMiB = kDefaultJournalLimitMiB; // what the journal keeps; 0: no limit
};
