#include "ui/ParseIPv4.h"

std::array<std::uint8_t, 4> ParseIPv4(const QString &text)
{
    std::array<std::uint8_t, 4> bytes{};
    qsizetype j = 0;
    const qsizetype end = text.size();
    for (auto &byte : bytes) {
        std::uint8_t value = 0;
        // Only the code units '0'..'9' count as digits, not other scripts' digits.
        while (j < end && text[j].unicode() >= u'0' && text[j].unicode() <= u'9') {
            value = static_cast<std::uint8_t>(value * 10 + (text[j].unicode() - u'0'));
            ++j;
        }
        byte = value;
        if (j < end) {
            ++j;
        }
    }
    return bytes;
}
