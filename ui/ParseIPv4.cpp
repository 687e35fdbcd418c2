#include "ui/ParseIPv4.h"

std::array<std::uint8_t, 4> ParseIPv4(const QString &text)
{
    std::array<std::uint8_t, 4> bytes{};
    const qsizetype terminator = text.indexOf(QChar(u'\0'));
    const qsizetype end = terminator < 0 ? text.size() : terminator;
    qsizetype j = 0;
    for (auto &byte : bytes) {
        std::uint8_t value = 0;
        // Only the code units '0'..'9' count as digits, not other scripts' digits. The value
        // is kept in 8 bits, so a longer number wraps modulo 256.
        while (j < end && text[j].unicode() >= u'0' && text[j].unicode() <= u'9') {
            value = static_cast<std::uint8_t>(value * 10 + (text[j].unicode() - u'0'));
            ++j;
        }
        byte = value;
        // Exactly one character separates two numbers, whatever it is; at the end, the
        // remaining bytes read as 0.
        if (j < end) {
            ++j;
        }
    }
    return bytes;
}

QString ShownIPv4(const QString &text)
{
    const auto b = ParseIPv4(text);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(int{b[0]})
        .arg(int{b[1]})
        .arg(int{b[2]})
        .arg(int{b[3]});
}
