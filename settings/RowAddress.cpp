#include "settings/RowAddress.h"

#include "net/HostName.h"

bool IsHostNameAddress(const QString &address)
{
    return isHostName(address.trimmed().toStdString());
}

bool IsForeignRowAddress(const QString &address)
{
    // A prefix names its kind ("serial:/dev/ttyUSB0"); an IPv6 address has a ':' of its own.
    return address.contains(u':') || (IsHostNameAddress(address) && address.contains(u'.'));
}
