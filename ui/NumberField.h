#pragma once

#include <QString>

// The number fields' conversions. A number is shown as an unsigned 32-bit value (-1 shows
// as 4294967295) and read back as a signed one: an empty text, or anything outside the
// signed 32-bit range, reads as 0.
QString numberFieldText(int value);
int numberFieldValue(const QString &text);
