/*
 * Turns a kind into the fixed lower-case word for it; a value outside the enum gives a null
 * string.
 */
#include "sources/SourceIdentity.h"

QString SourceIdentity::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Tcp:
        return QStringLiteral("tcp");
    case Kind::Serial:
        return QStringLiteral("serial");
    case Kind::Stream:
        return QStringLiteral("stream");
    case Kind::Follow:
        return QStringLiteral("follow");
    }
    return {};
}
