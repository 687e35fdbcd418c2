/*
 * Edits INI text in place, so that lines no edit touches come back byte for byte. The constructor
 * splits the bytes into lines, and index() maps each header and key to the range of lines it
 * takes. setValue() uses that map to replace or insert lines and then rebuilds it, since line
 * numbers shift; hasKey() searches it, and content() joins the lines again.
 */
#include "settings/ProfileText.h"

#include <QUrl>

namespace {

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

// Names are compared decoded, so a key written as "My%20Key" matches "My Key".
QString ProfileText::nameAsRead(const QString &written)
{
    return written.contains(u'%') ? QUrl::fromPercentEncoding(written.toUtf8()) : written;
}

QString ProfileText::groupAsRead(const QString &header)
{
    // The first ']' ends the name: for "[Settings]" close is 9, and mid(1, 8) gives "Settings".
    // Without one, a length of -1 takes the rest.
    const qsizetype close = header.indexOf(u']');
    return nameAsRead(header.mid(1, close < 0 ? -1 : close - 1));
}

ProfileText::ProfileText(const QByteArray &content)
{
    if (!content.isEmpty()) {
        const QList<QByteArray> lines = content.split('\n');
        m_lines.assign(lines.begin(), lines.end());
        m_endsWithNewline = content.endsWith('\n');
        if (m_endsWithNewline) {
            m_lines.pop_back(); // what follows the last '\n' is no line
        }
        // The first line decides the ending of lines added later; existing lines keep their own
        // '\r' as part of their bytes.
        m_crlf = !m_lines.empty() && m_lines.front().endsWith('\r');
    }
    index();
}

void ProfileText::index()
{
    m_entries.clear();
    QString group;
    bool continued = false; // the line before ended its value with a '\' of its own
    for (int i = 0; i < static_cast<int>(m_lines.size()); ++i) {
        const QString line = QString::fromUtf8(m_lines[static_cast<std::size_t>(i)]).trimmed();
        if (continued) {
            // A continuation belongs to the value whatever it looks like, even "[x]" or "a=b", so
            // this test comes before those for comments, headers and keys.
            continued = goesOn(line);
            if (!m_entries.empty() && m_entries.back().last == i - 1) {
                m_entries.back().last = i;
            }
            continue;
        }
        // QSettings reads a '#' line with a '=' as a key ("#A") like any other.
        if (line.isEmpty() || line.startsWith(u';') ||
            (line.startsWith(u'#') && !line.contains(u'='))) {
            continue;
        }
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = groupAsRead(line);
            // A header gets an entry with a null key, so that a group without keys still has a
            // place to insert after.
            m_entries.push_back({group, QString(), i, i});
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // A line with no '=' or with nothing before it gets no entry, and stays in the text as it
        // is.
        if (equals > 0) {
            m_entries.push_back({group, nameAsRead(line.left(equals).trimmed()), i, i});
            continued = goesOn(line);
        }
    }
}

// An even run of trailing backslashes is made of escaped ones: "a\\" ends its value, while "a\"
// and "a\\\" go on. Callers pass the line trimmed, or a '\r' would hide the backslash.
bool ProfileText::goesOn(QStringView line)
{
    qsizetype backslashes = 0;
    while (backslashes < line.size() && line[line.size() - 1 - backslashes] == u'\\') {
        ++backslashes;
    }
    return backslashes % 2 == 1;
}

bool ProfileText::hasKey(const QString &group, const QString &key) const
{
    for (const Entry &entry : m_entries) {
        if (entry.group == group && entry.key == key) {
            return true;
        }
    }
    return false;
}

void ProfileText::setValue(const QString &group, const QString &key, const QString &value)
{
    const QByteArray encoded = encodedValue(value);
    const Entry *written = nullptr;     // the line that writes the key now
    const Entry *lastInGroup = nullptr; // what a new line of the group goes after
    for (const Entry &entry : m_entries) {
        if (entry.group == group) {
            lastInGroup = &entry;
            if (entry.key == key) {
                // With duplicates, the last line that writes the key is the one replaced.
                written = &entry;
            }
        }
    }
    if (written) {
        const auto first = static_cast<std::size_t>(written->first);
        QByteArray &line = m_lines[first];
        const bool crlf = line.endsWith('\r');
        // The key, the '=' and the spaces after it as the file writes them.
        qsizetype end = line.indexOf('=') + 1;
        // For "Port = 5" end stops at 7, so "Port = " is kept and only the value changes.
        while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) {
            ++end;
        }
        line = line.left(end) + encoded + (crlf ? "\r" : "");
        // Drops the old value's continuation lines, which would otherwise be left as stray lines:
        // an entry spanning 4 to 6 loses 5 and 6.
        m_lines.erase(m_lines.begin() + written->first + 1, m_lines.begin() + written->last + 1);
        // This clears m_entries, so written and lastInGroup dangle from here on.
        index();
        return;
    }
    const QByteArray lineEnd = m_crlf ? "\r" : "";
    const QByteArray newLine = key.toUtf8() + '=' + encoded + lineEnd;
    if (lastInGroup) {
        // Inserting after last, not first, keeps the new line from splitting a value that spans
        // several lines.
        m_lines.insert(m_lines.begin() + lastInGroup->last + 1, newLine);
    } else {
        m_endsWithNewline = true; // a last line without its '\n' gets one before the group
        m_lines.push_back('[' + group.toUtf8() + ']' + lineEnd);
        m_lines.push_back(newLine);
    }
    index();
}

QByteArray ProfileText::content() const
{
    QByteArray text;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        text += m_lines[i];
        if (i + 1 < m_lines.size() || m_endsWithNewline) {
            text += '\n';
        }
    }
    return text;
}

QByteArray ProfileText::encodedValue(const QString &value)
{
    QByteArray result;
    QString plain; // characters written as they are, not yet in result
    // Flushes the pending plain characters first, so that the output keeps the order of the input.
    const auto escape = [&](const QByteArray &escaped) {
        result += plain.toUtf8();
        plain.clear();
        result += escaped;
    };
    bool needsQuotes = false;
    // After a \x escape, QSettings reads on as long as hex digits follow: they are escaped too.
    bool escapeHexDigit = false;
    // A leading '@' marks a typed value to QSettings; doubled, it reads back as text: "@a" is
    // written "@@a".
    const QString text = value.startsWith(u'@') ? u'@' + value : value;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u';' || c == u',' || c == u'=') {
            needsQuotes = true;
        }
        // The flag stays set through a run of hex digits: U+0001 followed by "ab" becomes
        // "\x1\x61\x62", and the first other character clears it.
        if (escapeHexDigit && isHexDigit(c)) {
            escape("\\x" + QByteArray::number(c, 16));
            continue;
        }
        escapeHexDigit = false;
        switch (c) {
        case u'\0':
            escape("\\0");
            escapeHexDigit = true;
            break;
        case u'\a':
            escape("\\a");
            break;
        case u'\b':
            escape("\\b");
            break;
        case u'\f':
            escape("\\f");
            break;
        case u'\n':
            escape("\\n");
            break;
        case u'\r':
            escape("\\r");
            break;
        case u'\t':
            escape("\\t");
            break;
        case u'\v':
            escape("\\v");
            break;
        case u'"':
        case u'\\':
            escape(QByteArray(1, '\\') + static_cast<char>(c));
            break;
        default:
            if (c <= 0x1F) {
                escape("\\x" + QByteArray::number(c, 16));
                escapeHexDigit = true;
            } else {
                plain += qc; // a surrogate pair stays whole: both halves go in together
            }
        }
    }
    result += plain.toUtf8();
    // Unquoted, a ';' would start a comment, a ',' would make a list, and outer spaces would be
    // trimmed. The isEmpty() test guards front() and back(); an empty value is written as nothing
    // after the '='.
    if (needsQuotes || (!result.isEmpty() && (result.front() == ' ' || result.back() == ' '))) {
        result = '"' + result + '"';
    }
    return result;
}
