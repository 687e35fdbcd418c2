/*
 * Reads a serial line setting into its fields, writes it back in one fixed form, and works out the
 * byte rate it allows. parse() starts from the defaults and checks the parts from left to right,
 * so the first wrong part decides the reason and a half-filled value is never returned. text()
 * puts rtscts before rs485, so a setting typed in the other order comes back rearranged but equal.
 */
#include "boards/SerialLineSettings.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString kFormHint =
    QStringLiteral(" (write speed,framing[,rtscts][,rs485], such as 9600,8N1)");

// Takes ASCII 0 to 9 only, where QChar::isDigit() would also accept digits of other scripts; signs
// and empty text are refused.
bool isDigits(const QString &text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

std::optional<SerialLineSettings> SerialLineSettings::parse(const QString &text, QString &reason)
{
    SerialLineSettings line;
    if (text.size() > kMaxTextLength) {
        reason = QStringLiteral("longer than any line setting") + kFormHint;
        return std::nullopt;
    }
    if (text.trimmed().isEmpty()) {
        return line;
    }
    // split() keeps empty parts, so "9600,8N1," yields a third, empty part that the option loop
    // refuses.
    QStringList parts = text.split(u',');
    for (QString &part : parts) {
        part = part.trimmed();
    }
    if (parts.size() < 2) {
        reason = QStringLiteral("no framing after the speed") + kFormHint;
        return std::nullopt;
    }
    // Seven digits hold every speed allowed; more could overflow before the range is checked.
    const QString &speed = parts[0];
    if (!isDigits(speed) || speed.size() > 7 || speed.toInt() < kLowestSpeed ||
        speed.toInt() > kHighestSpeed) {
        reason = QStringLiteral("\"%1\" is no speed from %2 to %3 baud")
                     .arg(speed)
                     .arg(kLowestSpeed)
                     .arg(kHighestSpeed) +
                 kFormHint;
        return std::nullopt;
    }
    line.speed = speed.toInt();
    const QString framing = parts[1].toUpper();
    // The length is tested first, so the indexes after it stay in range; "7e1" passes, being
    // upper-cased already, and "8N15" does not.
    if (framing.size() != 3 || framing[0] < u'5' || framing[0] > u'8' ||
        !QStringLiteral("NEO").contains(framing[1]) || (framing[2] != u'1' && framing[2] != u'2')) {
        reason = QStringLiteral("\"%1\" is no framing: data bits 5 to 8, parity N, E or O, stop "
                                "bits 1 or 2, such as 8N1")
                     .arg(parts[1]);
        return std::nullopt;
    }
    line.dataBits = framing[0].digitValue();
    line.parity = framing[1] == u'N'   ? Parity::None
                  : framing[1] == u'E' ? Parity::Even
                                       : Parity::Odd;
    line.stopBits = framing[2].digitValue();
    for (qsizetype i = 2; i < parts.size(); ++i) {
        const QString option = parts[i].toLower();
        // flag points into line itself, so setting it records the option, and finding it already
        // set reveals a repeat such as "rtscts,RTSCTS".
        bool *flag = option == QStringLiteral("rtscts")  ? &line.rtsCts
                     : option == QStringLiteral("rs485") ? &line.rs485
                                                         : nullptr;
        if (!flag) {
            reason = QStringLiteral("\"%1\" is no option: rtscts or rs485").arg(parts[i]);
            return std::nullopt;
        }
        if (*flag) {
            reason = QStringLiteral("%1 is written twice").arg(option);
            return std::nullopt;
        }
        *flag = true;
    }
    return line;
}

QString SerialLineSettings::text() const
{
    const char parityLetter = parity == Parity::None ? 'N' : parity == Parity::Even ? 'E' : 'O';
    QString written = QStringLiteral("%1,%2%3%4")
                          .arg(speed)
                          .arg(dataBits)
                          .arg(QLatin1Char(parityLetter))
                          .arg(stopBits);
    if (rtsCts) {
        written += QStringLiteral(",rtscts");
    }
    if (rs485) {
        written += QStringLiteral(",rs485");
    }
    return written;
}

double SerialLineSettings::bytesPerSecond() const
{
    // The leading 1 is the start bit: 8N1 takes 10 bits, so 9600 baud carries 960 bytes per
    // second; 8E1 takes 11, giving about 873.
    const int bitsPerByte = 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
    return static_cast<double>(speed) / bitsPerByte;
}
