/*
 * Maps each key of one settings group to the numbers of the lines that write it, in one pass over
 * the text, for lookups and duplicate checks.
 */
#include "service/SettingsLineIndex.h"

#include <QUrl>

SettingsLineIndex::SettingsLineIndex(const QByteArray &content, const QString &group)
{
    const QString header = u'[' + group + u']';
    bool inGroup = false;
    bool continued = false; // the line before ended its value with '\'
    int number = 0;
    const QString text = QString::fromUtf8(content);
    for (const QStringView raw : QStringView(text).tokenize(u'\n')) {
        ++number;
        const QString line = raw.trimmed().toString();
        // Updated before the skips below, so that every further line of a long value is passed
        // over too.
        const bool wasContinued = std::exchange(continued, line.endsWith(u'\\'));
        if (wasContinued || line.isEmpty() || line.startsWith(u';')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            inGroup = line == header;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inGroup || equals <= 0) {
            continue;
        }
        const QString written = line.left(equals).trimmed();
        // Decoded, so that "Source%41llow" and "SourceAllow" count as one key.
        const QString key =
            written.contains(u'%') ? QUrl::fromPercentEncoding(written.toUtf8()) : written;
        m_lines[key].push_back(number);
    }
}

int SettingsLineIndex::lineOf(const QString &key) const
{
    const auto found = m_lines.find(key);
    return found == m_lines.end() ? 0 : found->second.back();
}

std::map<QString, std::vector<int>> SettingsLineIndex::duplicates() const
{
    std::map<QString, std::vector<int>> twice;
    for (const auto &[key, lines] : m_lines) {
        if (lines.size() > 1) {
            twice.emplace(key, lines);
        }
    }
    return twice;
}
