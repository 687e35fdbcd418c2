#include "ui/StringTable.h"

#include "ui/ResourceIds.h"

QString LoadResourceString(int id)
{
    switch (id) {
    case IDS_ABOUTBOX:
        return QStringLiteral("&About Tresqual...");
    default:
        return {};
    }
}
