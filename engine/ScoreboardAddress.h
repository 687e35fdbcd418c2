#pragma once

#include <QString>

// What a scoreboard's address names: a TCP scoreboard by IPv4 or IPv6 address or host name
// ("192.168.1.20", "board-a.hall"), a serial line by its device ("serial:/dev/ttyUSB0"), or a
// UDP destination by unicast or multicast IPv4 address ("udp:239.1.2.3"). Plain data; any
// thread.
struct ScoreboardAddress
{
    enum class Transport { Tcp, Serial, Udp };

    // Longer device paths are refused rather than handed to the system.
    static constexpr int kMaxDeviceLength = 255;

    Transport transport = Transport::Tcp;
    QString target; // the address without its prefix: host, device path or IPv4 address

    // Splits address at its prefix; an address without one is a TCP scoreboard's.
    static ScoreboardAddress split(const QString &address);
    // Where a scoreboard at address and port is, as the log and the status show it:
    // "192.168.1.20:4001", "[2001:db8::21]:4001", "serial:/dev/ttyUSB0" (a line has no port) or
    // "udp:239.1.2.3:5010".
    static QString place(const QString &address, int port);
    // "tcp", "serial" or "udp".
    static QString transportName(Transport transport);

    // For a serial or UDP address: whether its target can be one, with why not in reason. A
    // device must be an absolute path; a UDP target an IPv4 address other than 0.0.0.0 and the
    // broadcast address. A TCP address is checked where it is looked up, and passes here.
    bool check(QString &reason) const;
};
