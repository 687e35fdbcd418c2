#include "settings/SettingsSnapshot.h"

#include "settings/ProfileText.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

QString tooLarge(qint64 size)
{
    return QStringLiteral("the file is larger than 1 MiB (%1 bytes): it is not read").arg(size);
}

// Whether written holds, outside quotes, a character that starts(c, before) says is one: c, and
// the character before it (a null one at the start). An escaped character is the character
// itself, and is never one.
template<typename Starts> bool hasUnquoted(const QString &written, Starts starts)
{
    bool quoted = false;
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QChar c = written[i];
        if (c == u'\\') {
            ++i;
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && starts(c, i > 0 ? written[i - 1] : QChar())) {
            return true;
        }
    }
    return false;
}

// The value of c as a digit in base (8 or 16); -1 when it is none.
int digitIn(QChar c, int base)
{
    const char16_t u = c.unicode();
    const int digit = u >= u'0' && u <= u'9'   ? u - u'0'
                      : u >= u'a' && u <= u'f' ? u - u'a' + 10
                      : u >= u'A' && u <= u'F' ? u - u'A' + 10
                                               : -1;
    return digit < base ? digit : -1;
}

} // namespace

SettingsSnapshot SettingsSnapshot::read(const QString &path)
{
    SettingsSnapshot snapshot;
    QFile file(path);
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
        snapshot.error = QStringLiteral("the file cannot be read");
        return snapshot;
    }
    // One byte more than the bound tells a file that grew since its size was looked at.
    snapshot.content = file.read(kMaxBytes + 1);
    // The larger size counts: 1048577 bytes read exceed the bound of 1048576 even where the file
    // system tells a smaller size.
    const qint64 size = std::max(file.size(), static_cast<qint64>(snapshot.content.size()));
    if (size > kMaxBytes) {
        snapshot.content.clear();
        snapshot.error = tooLarge(size);
    }
    return snapshot;
}

bool SettingsSnapshot::holdsDecodedType(const QByteArray &content)
{
    // The text as QSettings' reading of values could make it: "\x40" and "\100" are '@', a
    // hex or octal escape going on while digits follow; a '\' at a line's end joins the next.
    const QString text = QString::fromUtf8(content);
    QString decoded;
    decoded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'"') {
            continue;
        }
        if (text[i] != u'\\' || i + 1 == text.size()) {
            decoded += text[i];
            continue;
        }
        const QChar next = text[++i];
        const int base = next == u'x' ? 16 : digitIn(next, 8) >= 0 ? 8 : 0;
        if (base == 0) {
            // An escaped character, or a line joined to the next.
            if (next == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            } else if (next != u'\n' && next != u'\r') {
                decoded += next;
            }
            continue;
        }
        char32_t value = base == 8 ? static_cast<char32_t>(digitIn(next, 8)) : 0;
        while (i + 1 < text.size() && digitIn(text[i + 1], base) >= 0) {
            value = value * static_cast<char32_t>(base) +
                    static_cast<char32_t>(digitIn(text[++i], base));
        }
        decoded += QChar(static_cast<char16_t>(value & 0xffff));
    }
    return decoded.contains(QLatin1String("@Variant(")) ||
           decoded.contains(QLatin1String("@DateTime("));
}

QByteArray SettingsSnapshot::withoutDecodedTypes(const QByteArray &content)
{
    QList<QByteArray> lines = content.split('\n');
    for (qsizetype first = 0; first < lines.size();) {
        // A key's line and those it goes on on, as QSettings joins them.
        qsizetype last = first;
        while (last + 1 < lines.size() && ProfileText::goesOn(QString::fromUtf8(lines[last]))) {
            ++last;
        }
        QByteArray joined;
        for (qsizetype i = first; i <= last; ++i) {
            joined += lines[i] + '\n';
        }
        if (holdsDecodedType(joined)) {
            const qsizetype equals = lines[first].indexOf('=');
            lines[first] = equals > 0 ? lines[first].left(equals + 1) + "@Invalid()" : QByteArray();
            for (qsizetype i = first + 1; i <= last; ++i) {
                lines[i].clear();
            }
        }
        first = last + 1;
    }
    return lines.join('\n');
}

QString SettingsSnapshot::sizeError(const QString &path)
{
    const qint64 size = QFileInfo(path).size();
    return size > kMaxBytes ? tooLarge(size) : QString();
}

std::map<QString, QString> SettingsSnapshot::linesOf(const QString &group) const
{
    std::map<QString, QString> lines;
    bool inGroup = false;
    for (const QByteArray &raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            inGroup = ProfileText::groupAsRead(trimmed) == group;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inGroup && equals > 0 && !trimmed.startsWith(u';')) {
            QString value = line.mid(equals + 1);
            if (value.endsWith(u'\r')) {
                value.chop(1);
            }
            lines[ProfileText::nameAsRead(line.left(equals).trimmed())] = value;
        }
    }
    return lines;
}

bool SettingsSnapshot::isCutByComment(const QString &written)
{
    return hasUnquoted(written, [](QChar c, QChar) { return c == u';'; });
}

bool SettingsSnapshot::holdsInlineComment(const QString &written)
{
    return hasUnquoted(written, [](QChar c, QChar before) {
        return (c == u'#' || c == u';') && (before == u' ' || before == u'\t');
    });
}
