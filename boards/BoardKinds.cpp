/*
 * Finds the kind of board from an address's prefix and passes the work to the functions in that
 * kind's row. Settings rows come in through read(), which picks the kind, reports options meant
 * for other kinds, lets the kind read the row and then applies the replay policy. Mistakes go to
 * the caller's callback and do not stop the reading, so one pass can name several.
 */
#include "boards/BoardKinds.h"

#include "boards/SerialScoreboard.h"
#include "boards/TcpScoreboard.h"
#include "boards/UdpScoreboard.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>
#include <utility>

namespace BoardKinds {

// The order matters: of() takes the first prefix that matches, and an empty prefix matches every
// address. The kinds are built once, on first use.
const std::vector<const BoardKind *> &all()
{
    // A new kind of board is one more row, before the one without a prefix.
    static const std::vector<const BoardKind *> kinds{
        &SerialScoreboard::kind(),
        &UdpScoreboard::kind(),
        &TcpScoreboard::kind(),
    };
    return kinds;
}

const BoardKind &of(const QString &address)
{
    for (const BoardKind *kind : all()) {
        if (address.startsWith(kind->prefix, Qt::CaseInsensitive)) {
            return *kind;
        }
    }
    return *all().back();
}

QString targetOf(const QString &address)
{
    const BoardKind &kind = of(address);
    return kind.prefix.isEmpty() ? address : address.mid(kind.prefix.size()).trimmed();
}

bool check(const QString &address, QString &reason)
{
    return of(address).check(targetOf(address), reason);
}

BoardTarget target(const QString &address, int port, const QString &options)
{
    QString reason;
    // The reason is dropped here, since options that cannot be read are kept as written.
    const std::optional<QString> read = of(address).readOptions(options, reason);
    return {address, port, read ? *read : options};
}

QString place(const QString &address, int port)
{
    return of(address).place(BoardTarget{address, port, {}});
}

QString rowKey(const QString &name, int number)
{
    return name + QStringLiteral("4Tablo%1").arg(number, 2, 10, QLatin1Char('0'));
}

QStringList rowKeyNames()
{
    QStringList names{QStringLiteral("Address"), QStringLiteral("Port")};
    for (const BoardKind *kind : all()) {
        if (!kind->optionsKey.isEmpty()) {
            names << kind->optionsKey;
        }
    }
    return names;
}

namespace {

// The host (without brackets) and the port of target written as "HOST:PORT" or "[IPV6]:PORT";
// none otherwise (an IPv6 address without brackets is no host and port).
std::optional<std::pair<QString, QString>> hostAndPortIn(const QString &target)
{
    // Just one of the two host groups can match, so joining both gives the host: "[::1]:4001"
    // gives "::1" and "4001", while "::1:4001" does not match. Up to five digits pass, so the
    // port's range is not checked here.
    static const QRegularExpression form(
        QStringLiteral("^(?:\\[([^\\]]*)\\]|([^:\\[\\]]+)):([0-9]{1,5})$"));
    const QRegularExpressionMatch match = form.match(target);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return std::pair{match.captured(1) + match.captured(2), match.captured(3)};
}

} // namespace

BoardReading read(const BoardRow &row, int defaultPort, const BoardProblem &mistake)
{
    const BoardKind &kind = of(row.address);
    // An address refused for holding a port says where the port goes.
    const QString addressKey = rowKey(QStringLiteral("Address"), row.number);
    const auto split = hostAndPortIn(targetOf(row.address));
    const BoardProblem problem = [&](const QString &key, const QString &value,
                                     const QString &reason) {
        if (key != addressKey || !split || kind.device) {
            mistake(key, value, reason);
            return;
        }
        const QString portKey = rowKey(QStringLiteral("Port"), row.number);
        mistake(key, value,
                QStringLiteral("an address and a port: put the port in %1 (%2=%3%4, %1=%5)")
                    .arg(portKey, addressKey, kind.prefix, split->first, split->second));
    };
    for (const BoardKind *other : all()) {
        const auto written = row.options.find(other->optionsKey);
        // Null means that the key is absent; a key written with an empty value is still reported.
        if (other != &kind && !other->optionsKey.isEmpty() && written != row.options.end() &&
            !written->second.isNull()) {
            problem(rowKey(other->optionsKey, row.number), written->second,
                    QStringLiteral("serves a %1 address only, and %2 names none")
                        .arg(other->prefix, rowKey(QStringLiteral("Address"), row.number)));
        }
    }
    BoardReading reading = kind.read(row, defaultPort, problem);
    // Without a replay key, the target keeps what the kind's own read gave it.
    if (!row.replay.isNull()) {
        QString reason;
        reading.target.replay = ReplayPolicy::parse(row.replay, reason);
        if (!reading.target.replay) {
            problem(rowKey(QStringLiteral("Replay"), row.number), row.replay, reason);
        }
    }
    return reading;
}

int readPort(const BoardRow &row, int defaultPort, const BoardProblem &problem)
{
    if (row.port.isNull()) {
        return defaultPort;
    }
    bool ok = false;
    // Read wider than int so that the range is checked before the number is narrowed.
    const long long port = row.port.toLongLong(&ok, 10);
    if (!ok || port < 1 || port > 65535) {
        problem(rowKey(QStringLiteral("Port"), row.number), row.port,
                QStringLiteral("not a port number from 1 to 65535"));
    }
    // Reached after a mistake too: "70000" comes back as 70000 and "abc" as 0, so the callback,
    // not the result, tells whether the port is valid.
    return static_cast<int>(port);
}

} // namespace BoardKinds
