/*
 * Matches the keys written in a file to the rows of the schema, and builds key names from those
 * rows. find() wants the exact spelling, case included; likelyKey() serves a key that find() does
 * not know, comparing it by edit distance with the names keyOf() gives.
 */
#include "settings/SettingsSchema.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// The number of single-character edits that turn a into b, letters' case aside.
int editDistance(const QString &a, const QString &b)
{
    const QString x = a.toLower();
    const QString y = b.toLower();
    std::vector<int> row(static_cast<std::size_t>(y.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j) {
        row[j] = static_cast<int>(j);
    }
    for (qsizetype i = 1; i <= x.size(); ++i) {
        // Only one row of the distance table is kept: row[j] is the cost of turning the first i
        // characters of x into the first j of y. diagonal saves the previous row's value at j - 1,
        // which has already been overwritten.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const auto at = static_cast<std::size_t>(j);
            const int above = row[at];
            // The cheapest of a deletion, an insertion and a substitution (free for equal
            // characters). Two swapped letters cost 2: "Port4ZLOT" is two edits from "Port4ZOLT".
            row[at] =
                std::min({above + 1, row[at - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

} // namespace

QString SettingKey::keyOf(int row) const
{
    return isRow() ? QLatin1String(name) + QStringLiteral("%1").arg(row, 2, 10, QLatin1Char('0'))
                   : QString::fromLatin1(name);
}

SettingsSchema::Match SettingsSchema::find(const QString &written)
{
    for (const SettingKey &key : kSettingKeys) {
        if (!key.isRow()) {
            if (written == QLatin1String(key.name)) {
                return {&key, 0};
            }
            continue;
        }
        const qsizetype length = qsizetype(qstrlen(key.name));
        // isDigit() also accepts digits of other scripts, hence the limit to ASCII.
        // "Address4Tablo07" gives row 7; "Address4Tablo7" does not match.
        if (written.size() == length + 2 && written.startsWith(QLatin1String(key.name)) &&
            written[length].isDigit() && written[length + 1].isDigit() &&
            written[length].unicode() < 128 && written[length + 1].unicode() < 128) {
            return {&key, written.mid(length).toInt()};
        }
    }
    return {};
}

QString SettingsSchema::likelyKey(const QString &written, int rowCount)
{
    QString best;
    int bestDistance = 4; // more edits than this is another word, not a slip
    if (written.size() > 32) {
        return best; // longer than every known key by more than that
    }
    const auto weigh = [&](const QString &candidate) {
        const int distance = editDistance(written, candidate);
        // Strictly less, so the first candidate weighed wins a tie: "Address4Tablo" is two edits
        // from each of its rows and gets "Address4Tablo01".
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    };
    for (const SettingKey &key : kSettingKeys) {
        if (!key.isRow()) {
            weigh(key.keyOf());
        }
    }
    for (int n = 1; n <= rowCount; ++n) {
        for (const SettingKey &key : kSettingKeys) {
            if (key.isRow()) {
                weigh(key.keyOf(n));
            }
        }
    }
    return best;
}
