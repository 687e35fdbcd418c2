#pragma once

#include <QString>

// What the window's IPv4 field can make of a scoreboard's address as the settings hold it.
// Any thread.

// Whether the field cannot show address: it names another kind of board ("serial:",
// "udp:"), an IPv6 address or a host name of more than one label. Such a row is the service's:
// the window shows it disabled, links nothing there and keeps its text.
bool IsForeignRowAddress(const QString &address);
// Whether address is a host name, which the field shows as 0.0.0.0 (a name of one label, as
// "board7") or not at all (a longer one). Either is kept as written unless the operator types an
// address over it.
bool IsHostNameAddress(const QString &address);
