#pragma once

#include <QString>

#include <array>

// The operator's settings: the port the source connects to and each scoreboard's address
// and port. Nothing checks or limits a value.
struct RelaySettings
{
    static constexpr int kDefaultPort = 1234;

    int m_nServerPort = kDefaultPort;          // TCP port of the listener
    std::array<QString, 5> m_strClientAddress; // scoreboard i's dotted-quad address
    std::array<int, 5> m_nClientPort{kDefaultPort, kDefaultPort, kDefaultPort, kDefaultPort,
                                     kDefaultPort}; // scoreboard i's TCP port
};
