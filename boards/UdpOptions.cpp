/*
 * Turns an operator's option list for a UDP scoreboard into a checked value, and back into one
 * fixed spelling. parse() fills a local that starts from the defaults, so a list that fails half
 * way yields nothing but its reason. text() writes what parse() accepts, which lets a list read
 * once be stored and compared in its normal form.
 */
#include "boards/UdpOptions.h"

#include "net/SocketAddress.h"

#include <QStringList>

#include <utility>

#include <sys/socket.h>

std::optional<UdpOptions> UdpOptions::parse(const QString &text, QString &reason)
{
    UdpOptions options;
    if (text.size() > kMaxTextLength) {
        reason = QStringLiteral("longer than any UDP options (write ttl=N,if=ADDR)");
        return std::nullopt;
    }
    if (text.trimmed().isEmpty()) {
        return options;
    }
    bool ttlSeen = false;
    bool interfaceSeen = false;
    for (const QString &written : text.split(u',')) {
        const QString option = written.trimmed();
        // Without an '=' the index is -1 and left(-1) gives the whole option, so a bare "ttl"
        // matches neither branch below; nor does the empty piece after the comma in "ttl=2,".
        const qsizetype equals = option.indexOf(u'=');
        const QString name = option.left(equals).trimmed().toLower();
        const QString value = equals < 0 ? QString() : option.mid(equals + 1).trimmed();
        if (name == QStringLiteral("ttl") && equals >= 0) {
            bool ok = false;
            // More than three characters are refused unread, so "0255" fails where "255" passes.
            // toInt() takes a sign, and "-0" would pass the range check, hence the sign tests.
            const int ttl = value.size() <= 3 ? value.toInt(&ok) : -1;
            if (!ok || ttl < 0 || ttl > 255 || value.startsWith(u'+') || value.startsWith(u'-')) {
                reason = QStringLiteral("\"%1\" is no ttl from 0 to 255").arg(value);
                return std::nullopt;
            }
            if (std::exchange(ttlSeen, true)) {
                reason = QStringLiteral("ttl is written twice");
                return std::nullopt;
            }
            options.ttl = ttl;
        } else if (name == QStringLiteral("if") && equals >= 0) {
            SocketAddress address;
            if (!SocketAddress::parse(value.toStdString(), address) ||
                address.family() != AF_INET || address.isUnspecified()) {
                reason = QStringLiteral("\"%1\" is no IPv4 address of an interface, such as "
                                        "10.0.0.5")
                             .arg(value);
                return std::nullopt;
            }
            if (std::exchange(interfaceSeen, true)) {
                reason = QStringLiteral("if is written twice");
                return std::nullopt;
            }
            options.interfaceAddress = QString::fromStdString(address.addressText());
        } else {
            reason = QStringLiteral("\"%1\" is no option: ttl=N or if=ADDR").arg(option);
            return std::nullopt;
        }
    }
    return options;
}

QString UdpOptions::text() const
{
    QString written = QStringLiteral("ttl=%1").arg(ttl);
    if (!interfaceAddress.isEmpty()) {
        written += QStringLiteral(",if=") + interfaceAddress;
    }
    return written;
}
