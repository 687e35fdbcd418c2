/*
 * Looks strings up with a switch; the & in a text marks its menu shortcut letter.
 */
#include "ui/StringTable.h"

#include "ui/ResourceIds.h"

QString LoadResourceString(int id)
{
    switch (id) {
    case IDS_ABOUTBOX:
        return QStringLiteral("&About Tresqual...");
    case IDS_SOURCEALLOW:
        return QStringLiteral("Allowed &sources...");
    default:
        return {};
    }
}
