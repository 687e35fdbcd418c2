#include "bridge/RedisUrl.h"
#include "fuzz/FuzzTargets.h"

#include <QUrl>

#include <algorithm>

namespace {

const QString kMask = QStringLiteral("***");

} // namespace

int fuzzRedisUrl(const std::uint8_t *data, std::size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    RedisUrl url;
    QString reason;
    const bool parsed = RedisUrl::parse(text, url, reason);
    const QString masked = RedisUrl::maskedText(text);

    if (!parsed) {
        fuzzCheck(!reason.isEmpty(), "a URL is refused without a reason");
        // A Redis URL that cannot be read shows its scheme alone, unless a ':' before it may
        // begin a password.
        const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
        if (schemeEnd >= 0 && !text.left(schemeEnd).contains(u':') &&
            text.left(schemeEnd).contains(QStringLiteral("redis"), Qt::CaseInsensitive)) {
            fuzzCheck(masked == text.left(schemeEnd + 3) + kMask,
                      "a Redis URL that cannot be read shows more than its scheme");
        }
        return 0;
    }
    fuzzCheck(url.port >= 1 && url.port <= 65535 && url.database >= 0 && url.database <= 99999 &&
                  url.host.isEmpty() == url.viaSentinels() &&
                  url.master.isEmpty() != url.viaSentinels() && !url.key.isEmpty() &&
                  url.sentinels.size() <= RedisUrl::kMostSentinels,
              "a URL read with a value out of its bounds");
    for (const RedisUrl::Node &node : url.sentinels) {
        fuzzCheck(!node.host.isEmpty() && node.port >= 1 && node.port <= 65535,
                  "a sentinel read with a value out of its bounds");
    }
    // A key that holds an '@' may hold a further URL, password and all: only the scheme shows.
    if (url.key.contains(u'@')) {
        fuzzCheck(masked == text.left(text.indexOf(QStringLiteral("://")) + 3) + kMask,
                  "a Redis URL whose key holds an '@' shows more than its scheme");
        return 0;
    }
    fuzzCheck(masked == url.masked(), "a Redis URL's masked text is not its masked form");
    // A host in brackets that is no IPv6 address ("[a%b]") is shown without them, as a name
    // that cannot be read: only what masked() writes as it was read is read again.
    const auto unbracketedPercent = [](const QString &host) {
        return host.contains(u'%') && !host.contains(u':');
    };
    if (unbracketedPercent(url.host) ||
        std::any_of(url.sentinels.begin(), url.sentinels.end(),
                    [&](const RedisUrl::Node &node) { return unbracketedPercent(node.host); })) {
        return 0;
    }
    fuzzCheck(RedisUrl::maskedText(masked) == masked, "a masked URL is masked again");
    fuzzCheck(url.sameStream(url), "a URL names another stream than its own");

    // The masked form is the URL with "***" for its password, and nothing else changed: it is
    // read again as the same stream, with the same user, and "***" as the password.
    RedisUrl shown;
    fuzzCheck(RedisUrl::parse(masked, shown, reason), "a masked URL cannot be read again");
    fuzzCheck(shown.sameStream(url) && shown.tls == url.tls &&
                  shown.viaSentinels() == url.viaSentinels() &&
                  shown.user == (url.password.isEmpty() ? QString() : url.user),
              "a masked URL names another stream or user");
    fuzzCheck(shown.password == (url.password.isEmpty() ? QString() : kMask),
              "a masked URL holds something else than \"***\" for a password");
    if (!url.password.isEmpty()) {
        // The password's place is taken by the mask, and it is nowhere after it.
        const QString userInfo = QString::fromUtf8(QUrl::toPercentEncoding(url.user)) + u':';
        const QString scheme =
            (url.tls ? QStringLiteral("rediss") : QStringLiteral("redis")) +
            (url.viaSentinels() ? QStringLiteral("-sentinel://") : QStringLiteral("://"));
        fuzzCheck(masked.startsWith(scheme + userInfo + kMask + u'@'),
                  "a masked URL does not begin with its scheme, its user and the mask");
        const qsizetype start = scheme.size();
        const QString authority = masked.mid(start, masked.indexOf(u'/', start) - start);
        fuzzCheck(authority.count(u'@') == 1,
                  "a masked URL has more than the mask before its host");
    }
    return 0;
}
