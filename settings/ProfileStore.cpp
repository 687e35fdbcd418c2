#include "settings/ProfileStore.h"

#include "settings/ProfileText.h"
#include "settings/RowAddress.h"
#include "settings/SettingsReader.h"
#include "settings/SettingsSnapshot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <type_traits>
#include <variant>

namespace {

const QString kCompany = QStringLiteral("Kelvarin");
const QString kSection = QLatin1String(kSettingsGroup);
// The rows the window has.
constexpr int kClientRows =
    static_cast<int>(std::tuple_size_v<decltype(RelaySettings::m_nClientPort)>);

// Whether the settings path may be read and written: a regular file (or a link to one), or
// nothing at all yet. A folder, a device, a pipe or a link to any of them, or a dangling link,
// is left alone: a pipe would block a read, and a write would replace what the link names.
bool isUsablePath(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() || (!info.exists() && !info.isSymLink());
}

// Whether every line of a profile is one that the settings file's format reads: valid UTF-8,
// and each line blank, a comment, a "[group]" header or a "key=value" pair (or a continuation
// of one) whose quotes close on it and that ends before the file does. A rewrite keeps what was
// read and drops the rest, so a file that fails this is copied aside before it is first written.
bool parsesInFull(const QByteArray &content)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(content);
    if (decoder.hasError()) {
        return false;
    }
    bool continued = false; // the line before is a key's that goes on on this one
    bool quoted = false;    // a '"' of that value is open: QSettings reads on, over line ends
    // What follows the last line's '\n' is no line of its own.
    const QStringView lines =
        text.endsWith(u'\n') ? QStringView(text).chopped(1) : QStringView(text);
    for (const QStringView line : lines.tokenize(u'\n')) {
        const QStringView trimmed = line.trimmed();
        // As QSettings reads it, a '#' line with a '=' is a key like any other.
        const bool keyLine = !continued && !trimmed.startsWith(u';') && !trimmed.startsWith(u'[') &&
                             trimmed.contains(u'=');
        const bool ok = continued || keyLine || trimmed.isEmpty() || trimmed.startsWith(u';') ||
                        trimmed.startsWith(u'#') ||
                        (trimmed.startsWith(u'[') && trimmed.endsWith(u']'));
        if (!ok) {
            return false;
        }
        if (!continued && !keyLine) {
            continue;
        }
        if (!continued) {
            quoted = false;
        }
        for (qsizetype i = continued ? 0 : trimmed.indexOf(u'=') + 1; i < trimmed.size(); ++i) {
            if (trimmed[i] == u'\\') {
                ++i; // an escaped character is the character itself
            } else if (trimmed[i] == u'"') {
                quoted = !quoted;
            }
        }
        continued = ProfileText::goesOn(trimmed);
        // A value whose quote its line leaves open takes in the lines after it, which a line
        // of its own would not be.
        if (quoted && !continued) {
            return false;
        }
    }
    // So would a value that the file's last line goes on with.
    return !continued;
}

// Keeps the profile's text as <file>.bak, replacing an older copy; false if it could not.
bool keepBackup(const QString &path, const QByteArray &content)
{
    const QString backupPath = path + QStringLiteral(".bak");
    // Removing first, and then creating only a new file, writes through no link left there.
    QFile::remove(backupPath); // a missing copy is fine; one that stays makes the open fail
    QFile backup(backupPath);
    if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    return backup.write(content) == content.size() && backup.flush();
}

// Where the window keeps each key that it reads, beside its scoreboard rows.
using WindowField =
    std::variant<int RelaySettings::*, bool RelaySettings::*, QString RelaySettings::*>;
const std::pair<SettingId, WindowField> kWindowFields[] = {
    {SettingId::Port4ZOLT, &RelaySettings::m_nServerPort},
    {SettingId::SourceAllow, &RelaySettings::m_strSourceAllow},
    {SettingId::JournalLimitMiB, &RelaySettings::m_nJournalLimitMiB},
    {SettingId::SourceTakeoverSeconds, &RelaySettings::m_nSourceTakeoverSeconds},
    {SettingId::StopWhenSourceCloses, &RelaySettings::m_bStopWhenSourceCloses},
    {SettingId::StatusListen, &RelaySettings::m_strStatusListen},
    {SettingId::PublishTo, &RelaySettings::m_strPublishTo},
    {SettingId::SourceFrom, &RelaySettings::m_strSourceFrom},
    {SettingId::RedisCaFile, &RelaySettings::m_strRedisCaFile},
    {SettingId::RedisCertFile, &RelaySettings::m_strRedisCertFile},
    {SettingId::RedisKeyFile, &RelaySettings::m_strRedisKeyFile},
    {SettingId::RedisServerName, &RelaySettings::m_strRedisServerName},
    {SettingId::RecordTo, &RelaySettings::m_strRecordTo},
    {SettingId::RecordKeepDays, &RelaySettings::m_nRecordKeepDays},
    {SettingId::RecordLimitMiB, &RelaySettings::m_nRecordLimitMiB},
};

// The window's values as group holds them, read leniently: a value that is missing or cannot
// be read gives its default. Keys that only the service reads are passed over.
RelaySettings valuesOf(const ProfileStore::Group &group)
{
    RelaySettings settings;
    SettingsReader reader(SettingsReader::Mode::Lenient, kClientRows);
    reader.read(group, {}, [&](const SettingKey &key, int row, const ProfileStore::Entry &entry) {
        const QString text = reader.text(key, entry);
        const auto i = static_cast<std::size_t>(row - 1);
        if (key.id == SettingId::Address4Tablo) {
            // No address of any kind holds a control character, '#' or ';': one that does (one
            // that an unclosed quote took on over the line's end, or a comment kept in quotes)
            // cannot be read.
            const bool readable = std::none_of(text.begin(), text.end(), [](QChar c) {
                return c.category() == QChar::Other_Control || c == u'#' || c == u';';
            });
            settings.m_strClientAddress[i] = readable ? text : QString();
        } else if (key.id == SettingId::Port4Tablo) {
            settings.m_nClientPort[i] = static_cast<int>(reader.number(key, row, text));
        }
        const auto field = std::find_if(std::begin(kWindowFields), std::end(kWindowFields),
                                        [&key](const auto &kept) { return kept.first == key.id; });
        if (field == std::end(kWindowFields)) {
            return;
        }
        std::visit(
            [&](auto member) {
                auto &value = settings.*member;
                using Value = std::remove_reference_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, int>) {
                    value = static_cast<int>(reader.number(key, row, text));
                } else if constexpr (std::is_same_v<Value, bool>) {
                    value = reader.switchOf(key, row, text);
                } else if (key.type == SettingType::Path) {
                    value = reader.path(key, row, text);
                } else {
                    // A list of addresses is kept as written; other texts are trimmed.
                    value = key.type == SettingType::AddressList ? text : text.trimmed();
                }
            },
            field->second);
    });
    return settings;
}

// Whether two addresses of a row are the same to the window, which shows a missing address, an
// empty one and 0.0.0.0 alike: as no scoreboard's.
bool sameAddress(const QString &a, const QString &b)
{
    const auto none = [](const QString &address) {
        return address.isEmpty() || address == u"0.0.0.0";
    };
    return a == b || (none(a) && none(b));
}

// One of the values that the window writes: its key, its text, and whether it differs from what
// the file says.
struct WrittenValue
{
    QString key;
    QString text;
    bool differs = false;
    bool serviceRow = false; // a key of a row that the window cannot show
};

// The thirteen values that the window writes, as settings holds them, beside stored, the values
// that the file holds now.
std::vector<WrittenValue> writtenValues(const RelaySettings &settings, const RelaySettings &stored)
{
    const auto key = [](SettingId id, int row = 0) {
        return settingKey(id).keyOf(row);
    };
    std::vector<WrittenValue> values{{key(SettingId::Port4ZOLT),
                                      QString::number(settings.m_nServerPort),
                                      settings.m_nServerPort != stored.m_nServerPort}};
    for (int n = 1; n <= kClientRows; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        const bool serviceRow = IsForeignRowAddress(stored.m_strClientAddress[i]);
        values.push_back(
            {key(SettingId::Address4Tablo, n), settings.m_strClientAddress[i],
             !sameAddress(settings.m_strClientAddress[i], stored.m_strClientAddress[i]),
             serviceRow});
        values.push_back({key(SettingId::Port4Tablo, n), QString::number(settings.m_nClientPort[i]),
                          settings.m_nClientPort[i] != stored.m_nClientPort[i], serviceRow});
    }
    values.push_back({key(SettingId::SourceAllow), settings.m_strSourceAllow,
                      settings.m_strSourceAllow != stored.m_strSourceAllow});
    values.push_back({key(SettingId::JournalLimitMiB), QString::number(settings.m_nJournalLimitMiB),
                      settings.m_nJournalLimitMiB != stored.m_nJournalLimitMiB});
    return values;
}

// Writes the window's values over a damaged profile through QSettings, which keeps every key
// and group it could read and drops the rest.
void rewrite(QSettings &store, const RelaySettings &settings)
{
    store.beginGroup(kSection);
    for (const WrittenValue &value : writtenValues(settings, settings)) {
        store.setValue(value.key, value.text);
    }
    store.endGroup();
    // The result is not looked at: a profile that cannot be written costs only this write.
    store.sync();
}

// Replaces the file at path with content: a new file beside it, with the old one's mode, renamed
// over it, so that a reader finds the old text or the new one and never a part. A link is written
// through to its target. False when the file could not be replaced; the old one is then intact.
bool writeAtomically(const QString &path, const QByteArray &content)
{
    const QFileInfo before(path);
    const QDateTime previous = before.exists() ? before.lastModified() : QDateTime();
    if (!QDir().mkpath(before.absolutePath())) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.flush()) {
        return false;
    }
    // QSettings knows a file it has read by its size and modification time, to the millisecond:
    // a new text of the old size must not look like the old one.
    if (previous.isValid() && file.fileTime(QFileDevice::FileModificationTime) <= previous) {
        file.setFileTime(previous.addMSecs(1), QFileDevice::FileModificationTime);
    }
    return file.commit();
}

// Writes into the profile at path, whose text is content, only each value that the file lacks or
// that differs from what it says now, each in its own line; every other line stays as it is. A
// row that the window cannot show is the service's: its keys are not added.
void writeChangedValues(const QString &path, const QByteArray &content,
                        const RelaySettings &settings)
{
    ProfileText text(content);
    const RelaySettings stored =
        valuesOf(ProfileStore::groupOf(path, SettingsSnapshot{content, {}}));
    for (const WrittenValue &value : writtenValues(settings, stored)) {
        if (value.differs || (!value.serviceRow && !text.hasKey(kSection, value.key))) {
            text.setValue(kSection, value.key, value.text);
        }
    }
    if (text.content() != content) {
        // The result is not looked at: a profile that cannot be written costs only this write.
        writeAtomically(path, text.content());
    }
}

} // namespace

ProfileStore::ProfileStore(const QString &applicationName)
    : m_applicationName(applicationName)
{}

QString ProfileStore::filePath() const
{
    if (!m_path.isEmpty()) {
        return m_path;
    }
    // Where QSettings keeps a user's INI profile of that company and application, computed
    // afresh so that a changed XDG_CONFIG_HOME is always honoured.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           kCompany + u'/' + m_applicationName + QStringLiteral(".conf");
}

std::optional<bool> ProfileStore::switchOf(const QString &text)
{
    const QString word = text.trimmed().toLower();
    if (word == u"true" || word == u"yes" || word == u"on" || word == u"1") {
        return true;
    }
    if (word == u"false" || word == u"no" || word == u"off" || word == u"0") {
        return false;
    }
    return std::nullopt;
}

RelaySettings ProfileStore::load() const
{
    const QString path = filePath();
    if (!isUsablePath(path) || !SettingsSnapshot::sizeError(path).isEmpty()) {
        return RelaySettings();
    }
    // The profile exists once it has been opened, read or written. Failing to create it
    // changes nothing: the defaults serve.
    if (QDir().mkpath(QFileInfo(path).absolutePath()) && !QFileInfo::exists(path)) {
        QFile(path).open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    // A format error still leaves every line that could be read readable.
    const SettingsSnapshot snapshot = SettingsSnapshot::read(path);
    return snapshot.error.isEmpty() ? valuesOf(groupOf(path, snapshot)) : RelaySettings();
}

void ProfileStore::save(const RelaySettings &settings) const
{
    const QString path = filePath();
    // A file too large to be read was not read: writing the defaults over it would lose it.
    if (!isUsablePath(path) || !SettingsSnapshot::sizeError(path).isEmpty()) {
        return;
    }
    QByteArray content;
    QFile current(path);
    if (current.exists()) {
        // A profile that cannot be read is not written either, so nothing is lost unseen.
        if (!current.open(QIODevice::ReadOnly)) {
            return;
        }
        content = current.readAll();
        current.close();
    }
    // QSettings reads its file whole as it opens it, and must not read one that names the
    // sizes Qt allocates: only such a file's lines are edited, and a damaged one is left be.
    if (SettingsSnapshot::holdsDecodedType(content)) {
        if (parsesInFull(content)) {
            writeChangedValues(path, content, settings);
        }
        return;
    }
    QSettings store(path, QSettings::IniFormat);
    if (store.status() == QSettings::FormatError || !parsesInFull(content)) {
        // A damaged profile is copied aside before the rewrite drops what could not be read;
        // once rewritten it reads in full, so the copy is made by the first write only.
        if (keepBackup(path, content)) {
            rewrite(store, settings);
        }
        return;
    }

    writeChangedValues(path, content, settings);
}
