#include "settings/SettingsSnapshot.h"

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
    const qint64 size = std::max(file.size(), static_cast<qint64>(snapshot.content.size()));
    if (size > kMaxBytes) {
        snapshot.content.clear();
        snapshot.error = tooLarge(size);
    }
    return snapshot;
}

QString SettingsSnapshot::sizeError(const QString &path)
{
    const qint64 size = QFileInfo(path).size();
    return size > kMaxBytes ? tooLarge(size) : QString();
}

std::map<QString, QString> SettingsSnapshot::linesOf(const QString &group) const
{
    std::map<QString, QString> lines;
    const QString header = u'[' + group + u']';
    bool inGroup = false;
    for (const QByteArray &raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            inGroup = trimmed == header;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inGroup && equals > 0 && !trimmed.startsWith(u';')) {
            QString value = line.mid(equals + 1);
            if (value.endsWith(u'\r')) {
                value.chop(1);
            }
            lines[line.left(equals).trimmed()] = value;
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
