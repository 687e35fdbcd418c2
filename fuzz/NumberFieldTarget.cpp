#include "fuzz/FuzzTargets.h"
#include "ui/NumberField.h"

#include <QString>

#include <cstring>
#include <limits>

namespace {

// The rules for a field's text of digits only (all that the field takes): its decimal
// value when that is at most 2147483647, else 0; the empty text is 0.
int modelDigitsValue(const QString &digits)
{
    long long value = 0;
    for (const QChar digit : digits) {
        value = value * 10 + (digit.unicode() - u'0');
        if (value > std::numeric_limits<int>::max()) {
            return 0;
        }
    }
    return static_cast<int>(value);
}

bool isDigitsOnly(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9') {
            return false;
        }
    }
    return true;
}

} // namespace

int fuzzNumberField(const std::uint8_t *data, std::size_t size)
{
    if (size >= 4) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, data, sizeof bits);
        const auto stored = static_cast<int>(bits);
        const QString shown = numberFieldText(stored);
        fuzzCheck(shown == QString::number(bits), "a number shows as its unsigned 32-bit value");
        // What the field shows reads back unchanged, except that a negative number, shown as
        // 2147483648 or more, reads as 0.
        fuzzCheck(numberFieldValue(shown) == (stored < 0 ? 0 : stored),
                  "a shown number reads back as itself, a negative one as 0");
        data += 4;
        size -= 4;
    }
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // Any text at all is read without harm; one of digits only is read by the rules.
    const int value = numberFieldValue(text);
    if (isDigitsOnly(text)) {
        fuzzCheck(value == modelDigitsValue(text), "digits read differently from the model");
    }
    return 0;
}
