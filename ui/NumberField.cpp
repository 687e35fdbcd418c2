#include "ui/NumberField.h"

QString numberFieldText(int value)
{
    return QString::number(static_cast<unsigned>(value));
}

int numberFieldValue(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}
