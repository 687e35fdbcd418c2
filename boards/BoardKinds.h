#pragma once

#include "boards/BoardKind.h"

#include <QString>

#include <vector>

// The table of kinds of board, keyed by the address's prefix: an address that starts with a
// kind's prefix ("serial:", "udp:", in any case) is that kind's, and any other a TCP
// scoreboard's. Everything that differs between kinds outside their links' I/O is reached
// through it, so that nothing else asks which kind it holds. Any thread.
namespace BoardKinds {

// Every kind, the one without a prefix last.
const std::vector<const BoardKind *> &all();
// The kind that address names.
const BoardKind &of(const QString &address);
// address without its kind's prefix, trimmed where there is one: the host, device or group.
QString targetOf(const QString &address);
// Whether address names a target its kind can have, with why not in reason. A TCP address is
// checked where it is looked up, and passes here.
bool check(const QString &address, QString &reason);

// The target at address and port, driven as options say (empty: the kind's defaults), with
// its options in the form the kind reads them; options that are none stay as written, and fail
// the link that opens them.
BoardTarget target(const QString &address, int port, const QString &options = {});
// Where a board at address and port is, as the log and the status show it:
// "192.168.1.20:4001", "[2001:db8::21]:4001", "serial:/dev/ttyUSB0" (a line has no port) or
// "udp:239.1.2.3:5010".
QString place(const QString &address, int port);

// A row's key: name and the row's number in two digits ("Address4Tablo03").
QString rowKey(const QString &name, int number);
// The names of every row's keys: Address and Port, then each kind's options key.
QStringList rowKeyNames();
// Reads row as the kind its address names, with its Replay4TabloNN; options keys of another kind
// are each named as a mistake, since the operator meant another row or another address.
BoardReading read(const BoardRow &row, int defaultPort, const BoardProblem &problem);
// Port4TabloNN as written: a port from 1 to 65535, defaultPort when not written; a mistake is
// named (the settings are then refused, whatever the number read).
int readPort(const BoardRow &row, int defaultPort, const BoardProblem &problem);

} // namespace BoardKinds
