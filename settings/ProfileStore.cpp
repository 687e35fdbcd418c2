#include "settings/ProfileStore.h"

#include "settings/ProfileText.h"
#include "settings/RowAddress.h"
#include "settings/SettingsSnapshot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

const QString kCompany = QStringLiteral("Kelvarin");
const QString kSection = QStringLiteral("Settings");

QString addressKey(int n)
{
    return QStringLiteral("Address4Tablo%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString portKey(int n)
{
    return QStringLiteral("Port4Tablo%1").arg(n, 2, 10, QLatin1Char('0'));
}

// A stored number is taken only as a whole signed 32-bit decimal number.
int readNumber(const QSettings &settings, const QString &key, int fallback)
{
    const QVariant value = settings.value(key);
    if (value.typeId() != QMetaType::QString) {
        return fallback;
    }
    bool ok = false;
    const int number = value.toString().toInt(&ok, 10);
    return ok ? number : fallback;
}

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
// of one). A rewrite keeps what was read and drops the rest, so a file that fails this is
// copied aside before it is first written.
bool parsesInFull(const QByteArray &content)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(content);
    if (decoder.hasError()) {
        return false;
    }
    bool continued = false;
    for (const QStringView line : QStringView(text).tokenize(u'\n')) {
        const QStringView trimmed = line.trimmed();
        const bool ok = continued || trimmed.isEmpty() || trimmed.startsWith(u';') ||
                        trimmed.startsWith(u'#') ||
                        (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) ||
                        (!trimmed.startsWith(u'[') && trimmed.contains(u'='));
        if (!ok) {
            return false;
        }
        continued = trimmed.endsWith(u'\\');
    }
    return true;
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

QString readText(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The window's values as the file at store holds them; a value that is missing or cannot be
// read gives its default.
RelaySettings valuesOf(QSettings &store)
{
    RelaySettings settings;
    store.beginGroup(kSection);
    settings.m_nServerPort =
        readNumber(store, QStringLiteral("Port4ZOLT"), RelaySettings::kDefaultPort);
    for (int n = 1; n <= 5; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        settings.m_strClientAddress[i] = readText(store, addressKey(n));
        settings.m_nClientPort[i] = readNumber(store, portKey(n), RelaySettings::kDefaultPort);
    }
    // Unquoted, a list with commas reads as a list of texts: it means the same list. A value
    // written as a type is kept as written, so that the list is refused: read as empty, it would
    // let anyone be the source.
    const QVariant allowed = store.value(QStringLiteral("SourceAllow"));
    settings.m_strSourceAllow = allowed.typeId() == QMetaType::QString ||
                                        allowed.typeId() == QMetaType::QStringList ||
                                        !store.contains(QStringLiteral("SourceAllow"))
                                    ? ProfileStore::textOf(allowed)
                                    : ProfileStore::typeSpellingOf(allowed);
    settings.m_nJournalLimitMiB = readNumber(store, QStringLiteral("JournalLimitMiB"),
                                             RelaySettings::kDefaultJournalLimitMiB);
    if (settings.m_nJournalLimitMiB < 0) {
        settings.m_nJournalLimitMiB = RelaySettings::kDefaultJournalLimitMiB;
    }
    settings.m_nSourceTakeoverSeconds = readNumber(store, QStringLiteral("SourceTakeoverSeconds"),
                                                   RelaySettings::kDefaultSourceTakeoverSeconds);
    if (settings.m_nSourceTakeoverSeconds < 0) {
        settings.m_nSourceTakeoverSeconds = RelaySettings::kDefaultSourceTakeoverSeconds;
    }
    settings.m_bStopWhenSourceCloses =
        ProfileStore::switchOf(readText(store, QStringLiteral("StopWhenSourceCloses")))
            .value_or(true);
    settings.m_strStatusListen = readText(store, QStringLiteral("StatusListen")).trimmed();
    settings.m_strPublishTo = readText(store, QStringLiteral("PublishTo")).trimmed();
    settings.m_strSourceFrom = readText(store, QStringLiteral("SourceFrom")).trimmed();
    settings.m_strRedisCaFile = readText(store, QStringLiteral("RedisCaFile")).trimmed();
    settings.m_strRedisCertFile = readText(store, QStringLiteral("RedisCertFile")).trimmed();
    settings.m_strRedisKeyFile = readText(store, QStringLiteral("RedisKeyFile")).trimmed();
    settings.m_strRedisServerName = readText(store, QStringLiteral("RedisServerName")).trimmed();
    settings.m_strRecordTo = readText(store, QStringLiteral("RecordTo")).trimmed();
    settings.m_nRecordKeepDays =
        std::max(readNumber(store, QStringLiteral("RecordKeepDays"), 0), 0);
    settings.m_nRecordLimitMiB =
        std::max(readNumber(store, QStringLiteral("RecordLimitMiB"), 0), 0);
    store.endGroup();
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

// Writes the window's values over a damaged profile through QSettings, which keeps every key
// and group it could read and drops the rest.
void rewrite(QSettings &store, const RelaySettings &settings)
{
    store.beginGroup(kSection);
    store.setValue(QStringLiteral("Port4ZOLT"), QString::number(settings.m_nServerPort));
    for (int n = 1; n <= 5; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        store.setValue(addressKey(n), settings.m_strClientAddress[i]);
        store.setValue(portKey(n), QString::number(settings.m_nClientPort[i]));
    }
    store.setValue(QStringLiteral("SourceAllow"), settings.m_strSourceAllow);
    store.setValue(QStringLiteral("JournalLimitMiB"), QString::number(settings.m_nJournalLimitMiB));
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
    QSettings store(path, QSettings::IniFormat);
    return store.status() == QSettings::AccessError ? RelaySettings() : valuesOf(store);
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
    QSettings store(path, QSettings::IniFormat);
    if (store.status() == QSettings::FormatError || !parsesInFull(content)) {
        // A damaged profile is copied aside before the rewrite drops what could not be read;
        // once rewritten it reads in full, so the copy is made by the first write only.
        if (keepBackup(path, content)) {
            rewrite(store, settings);
        }
        return;
    }

    // Only a value that the file lacks or that differs from what the file says now is written,
    // each in its own line; every other line stays as it is.
    const RelaySettings stored = valuesOf(store);
    ProfileText text(content);
    // A row that the window cannot show is the service's: its keys are not added.
    const auto write = [&](const QString &key, bool differs, const QString &value,
                           bool serviceRow = false) {
        if (differs || (!serviceRow && !text.hasKey(kSection, key))) {
            text.setValue(kSection, key, value);
        }
    };
    write(QStringLiteral("Port4ZOLT"), settings.m_nServerPort != stored.m_nServerPort,
          QString::number(settings.m_nServerPort));
    for (int n = 1; n <= 5; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        const bool serviceRow = IsForeignRowAddress(stored.m_strClientAddress[i]);
        write(addressKey(n),
              !sameAddress(settings.m_strClientAddress[i], stored.m_strClientAddress[i]),
              settings.m_strClientAddress[i], serviceRow);
        write(portKey(n), settings.m_nClientPort[i] != stored.m_nClientPort[i],
              QString::number(settings.m_nClientPort[i]), serviceRow);
    }
    write(QStringLiteral("SourceAllow"), settings.m_strSourceAllow != stored.m_strSourceAllow,
          settings.m_strSourceAllow);
    write(QStringLiteral("JournalLimitMiB"),
          settings.m_nJournalLimitMiB != stored.m_nJournalLimitMiB,
          QString::number(settings.m_nJournalLimitMiB));
    if (text.content() != content) {
        // The result is not looked at: a profile that cannot be written costs only this write.
        writeAtomically(path, text.content());
    }
}
