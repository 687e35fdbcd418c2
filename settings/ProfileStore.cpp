#include "settings/ProfileStore.h"

#include "settings/SettingsSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    RelaySettings settings;
    const QString path = filePath();
    if (!isUsablePath(path) || !SettingsSnapshot::sizeError(path).isEmpty()) {
        return settings;
    }
    // The profile exists once it has been opened, read or written. Failing to create it
    // changes nothing: the defaults serve.
    if (QDir().mkpath(QFileInfo(path).absolutePath()) && !QFileInfo::exists(path)) {
        QFile(path).open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }

    // A format error still leaves every line that could be read readable.
    QSettings store(path, QSettings::IniFormat);
    if (store.status() == QSettings::AccessError) {
        return settings;
    }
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
                                    ? textOf(allowed)
                                    : typeSpellingOf(allowed);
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
        switchOf(readText(store, QStringLiteral("StopWhenSourceCloses"))).value_or(true);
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
    return settings;
}

void ProfileStore::save(const RelaySettings &settings) const
{
    const QString path = filePath();
    // A file too large to be read was not read: writing the defaults over it would lose it.
    if (!isUsablePath(path) || !SettingsSnapshot::sizeError(path).isEmpty()) {
        return;
    }
    // Every other key and group that the file holds is written back with the thirteen values.
    QSettings store(path, QSettings::IniFormat);
    QFile current(path);
    if (current.exists()) {
        // A profile that cannot be read is not written either, so nothing is lost unseen.
        if (!current.open(QIODevice::ReadOnly)) {
            return;
        }
        const QByteArray content = current.readAll();
        current.close();
        // A damaged profile is copied aside before the rewrite drops what could not be read;
        // once rewritten it reads in full, so the copy is made by the first write only.
        const bool damaged = store.status() == QSettings::FormatError || !parsesInFull(content);
        if (damaged && !keepBackup(path, content)) {
            return;
        }
    }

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
