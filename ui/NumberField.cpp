/*
 * Converts between int and field text; a negative value does not survive the round trip, reading
 * back as 0.
 */
#include "ui/NumberField.h"

#include <cstdint>

QString numberFieldText(int value)
{
    return QString::number(static_cast<std::uint32_t>(value));
}

int numberFieldValue(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}
