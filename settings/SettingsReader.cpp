/*
 * Checks a group's entries against the schema, hands the usable ones to the caller's take() and
 * collects the reasons for refusing others. read() tests an entry in a fixed order, and the first
 * test that stops it decides the reason given. number(), switchOf(), path() and text() then turn a
 * value into its type. Refusals go through problem(), which drops them in lenient mode, so the
 * same tests can serve both modes.
 */
#include "settings/SettingsReader.h"

#include "settings/SettingsSnapshot.h"

#include <QDir>

namespace {

// Said of a refused value that holds what looks like a comment after it.
const QString kCommentHint = QStringLiteral("; a comment must stand on a line of its own, "
                                            "starting with ; or #");

} // namespace

SettingsReader::SettingsReader(Mode mode, int rowCount)
    : m_mode(mode)
    , m_rowCount(rowCount)
{}

void SettingsReader::problem(const QString &key, const QString &value, const QString &reason)
{
    if (m_mode == Mode::Lenient) {
        return;
    }
    // Past the cap a problem is only counted, so the list stays bounded however bad the file is;
    // the total is problems().size() plus unlisted().
    if (m_problems.size() < kMaxProblems) {
        m_problems.push_back({key, value, reason});
    } else {
        ++m_unlisted;
    }
}

void SettingsReader::read(const ProfileStore::Group &group, const Screen &screen, const Take &take)
{
    for (const ProfileStore::Entry &entry : group.values) {
        // A lambda, so that a return ends this entry only and the loop goes on with the next.
        const auto readEntry = [&] {
            // Lenient mode lets a typed entry through, as text() has its own rule for one.
            if (entry.typed && m_mode == Mode::Strict) {
                problem(entry.key,
                        entry.written.isNull() ? QStringLiteral("@") : entry.written.trimmed(),
                        QStringLiteral("a value written as a type (@ByteArray(...), "
                                       "@Variant(...), @Invalid()...) is no setting: write it as "
                                       "plain text"));
                return;
            }
            if (screen && screen(entry)) {
                return;
            }
            // One rule for ';' and '#' alike: a comment after a value is never taken as part of
            // it nor cut off silently; the value is refused (the window keeps its default).
            if (entry.cut || SettingsSnapshot::holdsInlineComment(entry.written)) {
                // This comes before the key is looked up, so an unknown key with a comment after
                // its value is refused for the comment, without a suggested name.
                problem(entry.key, entry.written.trimmed(),
                        QStringLiteral("the value goes on with a comment") + kCommentHint);
                return;
            }
            const SettingsSchema::Match match = SettingsSchema::find(entry.key);
            if (!match.key) {
                if (m_mode == Mode::Strict) {
                    // A file of thousands of mistakes is named by its first ones.
                    const QString meant = m_problems.size() < kMaxProblems
                                              ? SettingsSchema::likelyKey(entry.key, m_rowCount)
                                              : QString();
                    problem(entry.key, entry.text,
                            meant.isEmpty()
                                ? QStringLiteral("unknown key")
                                : QStringLiteral("unknown key; did you mean %1?").arg(meant));
                }
                return;
            }
            // find() accepts any two digits, so the range is checked here: with five rows,
            // Address4Tablo07 matches as row 7 and stops here, as does row 00.
            if (match.key->isRow() && (match.row < 1 || match.row > m_rowCount)) {
                problem(entry.key, entry.text,
                        QStringLiteral("no such scoreboard: they are numbered 01 to %1")
                            .arg(m_rowCount));
                return;
            }
            take(*match.key, match.row, entry);
        };
        readEntry();
    }
}

long long SettingsReader::number(const SettingKey &key, int row, const QString &value)
{
    bool ok = false;
    if (m_mode == Mode::Lenient) {
        // The window takes a stored number only as a whole signed 32-bit decimal number.
        const int number = value.toInt(&ok, 10);
        // A port of 70000 is returned as it stands, while a count of -1 gives the default; text or
        // a number beyond 32 bits fails toInt() and gives the default too.
        if (!ok || (key.type == SettingType::Count && number < 0)) {
            return key.defaultNumber();
        }
        return number;
    }
    const long long number = value.toLongLong(&ok, 10);
    if (!ok || number < key.low || number > key.high) {
        problem(key.keyOf(row), value, QString::fromLatin1(key.refused));
    }
    // After a refusal this is not the default: 70000 for a port comes back as 70000, and text that
    // is no number as 0. The caller learns of it only from problems().
    return number;
}

bool SettingsReader::switchOf(const SettingKey &key, int row, const QString &value)
{
    const std::optional<bool> read = ProfileStore::switchOf(value);
    if (!read) {
        problem(key.keyOf(row), value, QString::fromLatin1(key.refused));
    }
    // The default is parsed from its own spelling in the schema; false is the last resort if that
    // cannot be read either.
    return read.value_or(ProfileStore::switchOf(QLatin1String(key.defaultValue)).value_or(false));
}

QString SettingsReader::path(const SettingKey &key, int row, const QString &value)
{
    const QString path = value.trimmed();
    // An empty path means none and passes. A relative one is still returned, in both modes.
    if (!path.isEmpty() && !QDir::isAbsolutePath(path)) {
        problem(key.keyOf(row), value, QString::fromLatin1(key.refused));
    }
    return path;
}

QString SettingsReader::text(const SettingKey &key, const ProfileStore::Entry &entry) const
{
    if (m_mode == Mode::Strict) {
        return entry.text;
    }
    if (key.type == SettingType::AddressList) {
        return entry.typed ? entry.typeSpelling : entry.text;
    }
    if (entry.typed || entry.list) {
        // Tests the pointer, not the text: StatusListen has an empty windowDefault, which must win
        // over the service's address.
        return QString::fromLatin1(key.windowDefault ? key.windowDefault : key.defaultValue);
    }
    return entry.text;
}
