#pragma once

#include <QString>

#include <optional>

// How datagrams to a UDP scoreboard leave, as an operator writes it: "ttl=N" (how many routers
// a multicast datagram may cross, 0 to 255; 0 keeps it on this host) and "if=ADDR" (the IPv4
// address of the interface that multicast leaves by), separated by ',' and each at most once. A
// list read back from the settings file ("ttl=2, if=10.0.0.5") is the same value. Plain data;
// any thread.
struct UdpOptions
{
    static constexpr int kDefaultTtl = 1; // the local network only
    // Longer text is no option list; it is refused before it is split.
    static constexpr int kMaxTextLength = 64;

    int ttl = kDefaultTtl;
    QString interfaceAddress; // dotted quad; empty: the system's choice

    // Reads text; empty text is the default. Nothing, with why in reason, when it is not one.
    static std::optional<UdpOptions> parse(const QString &text, QString &reason);
    // As parse() reads it: "ttl=1" or "ttl=4,if=10.0.0.5".
    QString text() const;

    bool operator==(const UdpOptions &) const = default;
};
