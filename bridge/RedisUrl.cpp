#include "bridge/RedisUrl.h"

#include <QUrl>

#include <algorithm>

namespace {

const QString kScheme = QStringLiteral("redis://");
const QString kTlsScheme = QStringLiteral("rediss://");
const QString kSentinelScheme = QStringLiteral("redis-sentinel://");
const QString kTlsSentinelScheme = QStringLiteral("rediss-sentinel://");
const QString kMask = QStringLiteral("***");

bool isDigits(const QString &text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A name or an IPv4 address; an IPv6 address when written in brackets.
bool isHostName(const QString &host, bool bracketed)
{
    return std::all_of(host.begin(), host.end(), [bracketed](QChar c) {
        const bool common = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                            (c >= u'A' && c <= u'Z') || c == u'.';
        return common || (bracketed ? c == u':' || c == u'%' : c == u'-' || c == u'_');
    });
}

// HOST[:PORT] of an authority, PORT being defaultPort when not written.
bool parseHostPort(const QString &hostPort, int defaultPort, QString &host, int &port,
                   QString &reason)
{
    QString portText;
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) {
            reason = QStringLiteral("an IPv6 address must end with ']'");
            return false;
        }
        host = hostPort.mid(1, close - 1);
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':')) {
            reason = QStringLiteral("only :PORT may follow the host");
            return false;
        }
        portText = after.mid(1);
        if (after == QStringLiteral(":")) {
            portText = QStringLiteral("x");
        }
    } else {
        const qsizetype colon = hostPort.indexOf(u':');
        host = colon < 0 ? hostPort : hostPort.left(colon);
        if (colon >= 0) {
            portText = hostPort.mid(colon + 1);
            if (portText.isEmpty()) {
                portText = QStringLiteral("x");
            }
        }
    }
    if (host.isEmpty()) {
        reason = QStringLiteral("no host");
        return false;
    }
    if (!isHostName(host, hostPort.startsWith(u'['))) {
        // Such as a '#' typed for the '@' that ends a password.
        reason = QStringLiteral("the host may hold only letters, digits, '.', '-' and '_', or "
                                "an IPv6 address in brackets");
        return false;
    }
    port = defaultPort;
    if (!portText.isEmpty()) {
        bool ok = false;
        port = portText.toInt(&ok, 10);
        if (!isDigits(portText) || !ok || port < 1 || port > 65535) {
            reason = QStringLiteral("the port must be a number from 1 to 65535");
            return false;
        }
    }
    return true;
}

QString hostText(const QString &host, int port)
{
    return (host.contains(u':') ? u'[' + host + u']' : host) + QStringLiteral(":%1").arg(port);
}

} // namespace

bool RedisUrl::parse(const QString &text, RedisUrl &url, QString &reason)
{
    url = RedisUrl{};
    const QString trimmed = text.trimmed();
    QString scheme;
    for (const QString &known : {kScheme, kTlsScheme, kSentinelScheme, kTlsSentinelScheme}) {
        if (trimmed.startsWith(known)) {
            scheme = known;
        }
    }
    if (scheme.isEmpty()) {
        reason = QStringLiteral("not a redis:// or rediss:// URL such as "
                                "redis://10.0.0.5:6379/scores, nor a redis-sentinel:// one such "
                                "as redis-sentinel://10.0.0.5,10.0.0.6,10.0.0.7/mymaster/scores");
        return false;
    }
    url.tls = scheme == kTlsScheme || scheme == kTlsSentinelScheme;
    const bool sentinel = scheme == kSentinelScheme || scheme == kTlsSentinelScheme;
    const QString rest = trimmed.mid(scheme.size());
    // The authority ends at the first slash: a password with '/' or '@' in it is written
    // percent-encoded (%2F, %40).
    const qsizetype slash = rest.indexOf(u'/');
    if (slash < 0) {
        reason = QStringLiteral("no stream key: the URL must end with /KEY");
        return false;
    }
    const qsizetype at = rest.left(slash).lastIndexOf(u'@');
    const qsizetype authorityStart = at < 0 ? 0 : at + 1;
    if (at >= 0) {
        const QString userInfo = rest.left(at);
        const qsizetype colon = userInfo.indexOf(u':');
        if (colon < 0) {
            reason = QStringLiteral("the part before '@' must be :PASSWORD or USER:PASSWORD");
            return false;
        }
        url.user = QUrl::fromPercentEncoding(userInfo.left(colon).toUtf8());
        url.password = QUrl::fromPercentEncoding(userInfo.mid(colon + 1).toUtf8());
        if (url.password.isEmpty()) {
            reason = QStringLiteral("the password after ':' is empty");
            return false;
        }
    }
    const QString authority = rest.mid(authorityStart, slash - authorityStart);
    QString path = rest.mid(slash + 1);
    if (sentinel) {
        for (const QString &hostPort : authority.split(u',')) {
            Node node;
            if (!parseHostPort(hostPort, kDefaultSentinelPort, node.host, node.port, reason)) {
                reason =
                    QStringLiteral("sentinel %1: %2").arg(url.sentinels.size() + 1).arg(reason);
                url.sentinels.clear();
                return false;
            }
            url.sentinels.push_back(node);
        }
        if (url.sentinels.size() > kMostSentinels) {
            reason = QStringLiteral("at most %1 sentinels").arg(kMostSentinels);
            url.sentinels.clear();
            return false;
        }
        const qsizetype masterEnd = path.indexOf(u'/');
        url.master = masterEnd < 0 ? QString() : path.left(masterEnd);
        if (url.master.isEmpty() || !isHostName(url.master, false)) {
            reason = QStringLiteral("no master's name: the URL must go on with /MASTER/KEY, the "
                                    "name holding only letters, digits, '.', '-' and '_'");
            url.sentinels.clear();
            return false;
        }
        path = path.mid(masterEnd + 1);
    } else if (!parseHostPort(authority, kDefaultPort, url.host, url.port, reason)) {
        return false;
    }
    const qsizetype nextSlash = path.indexOf(u'/');
    if (nextSlash > 0 && isDigits(path.left(nextSlash))) {
        bool ok = false;
        url.database = path.left(nextSlash).toInt(&ok, 10);
        if (!ok || path.left(nextSlash).size() > 5) {
            reason = QStringLiteral("the database must be a number from 0 to 99999");
            return false;
        }
        path = path.mid(nextSlash + 1);
    }
    url.key = path;
    if (url.key.isEmpty()) {
        reason = QStringLiteral("no stream key: the URL must end with /KEY");
        return false;
    }
    for (const QChar c : url.key) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F) {
            reason = QStringLiteral("the key may hold no spaces or control characters");
            return false;
        }
    }
    return true;
}

QString RedisUrl::masked() const
{
    QString text = viaSentinels() ? (tls ? kTlsSentinelScheme : kSentinelScheme)
                                  : (tls ? kTlsScheme : kScheme);
    if (!password.isEmpty()) {
        text += QString::fromUtf8(QUrl::toPercentEncoding(user)) + u':' + kMask + u'@';
    }
    if (viaSentinels()) {
        QStringList nodes;
        for (const Node &node : sentinels) {
            nodes << hostText(node.host, node.port);
        }
        text += nodes.join(u',') + u'/' + master + u'/';
    } else {
        text += hostText(host, port) + u'/';
    }
    // A key whose first segment is digits would be read as the database: the database is
    // written before it then, even 0.
    const qsizetype keySlash = key.indexOf(u'/');
    if (database != 0 || (keySlash > 0 && isDigits(key.left(keySlash)))) {
        text += QStringLiteral("%1/").arg(database);
    }
    return text + key;
}

QString RedisUrl::maskedText(const QString &text)
{
    // Too much hidden is harmless, a password shown is not. A ':' before the "://" may begin a
    // password there, as in "x:secret@y redis://...": the whole text is searched then.
    qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd >= 0 && text.left(schemeEnd).contains(u':')) {
        schemeEnd = -1;
    }
    if (schemeEnd >= 0 &&
        text.left(schemeEnd).contains(QStringLiteral("redis"), Qt::CaseInsensitive)) {
        // A Redis URL that cannot be read may hold its password anywhere: a '#' typed for '@',
        // a password cut short. Only its scheme is shown.
        // So may one that parses, when what it takes for its key holds a further URL.
        RedisUrl url;
        QString reason;
        return parse(text, url, reason) && !url.key.contains(u'@')
                   ? url.masked()
                   : text.left(schemeEnd + 3) + kMask;
    }
    const qsizetype start = schemeEnd < 0 ? 0 : schemeEnd + 3;
    const qsizetype at = text.lastIndexOf(u'@');
    const qsizetype colon = text.indexOf(u':', start);
    // Whatever lies between the first ':' and the last '@' may be a password; an '@' that
    // begins the text, as in "@ByteArray(10.9.9.9)", ends none.
    if (at > 0 && at >= start) {
        if (colon < 0 || colon > at) {
            return text.left(start) + kMask + text.mid(at);
        }
        return text.left(colon + 1) + kMask + text.mid(at);
    }
    if (schemeEnd >= 0 && colon >= 0) {
        // scheme://user:password with the '@' mistyped or cut off; a port is digits only.
        const qsizetype slash = text.indexOf(u'/', colon);
        if (!isDigits(text.mid(colon + 1, slash < 0 ? -1 : slash - colon - 1))) {
            return text.left(colon + 1) + kMask;
        }
    }
    return text;
}

bool RedisUrl::sameStream(const RedisUrl &other) const
{
    const auto sameNode = [](const Node &a, const Node &b) {
        return a.host.compare(b.host, Qt::CaseInsensitive) == 0 && a.port == b.port;
    };
    return host.compare(other.host, Qt::CaseInsensitive) == 0 && port == other.port &&
           std::equal(sentinels.begin(), sentinels.end(), other.sentinels.begin(),
                      other.sentinels.end(), sameNode) &&
           master == other.master && database == other.database && key == other.key;
}

QString RedisUrl::nodeText(const QString &host, int port)
{
    return hostText(host, port);
}
