// The settings file as the service uses it: any file named on its command line, read rather
// than created, with as many scoreboards as it lists.

#include "settings/ProfileStore.h"

#include "settings/SettingsSchema.h"
#include "settings/SettingsSnapshot.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <thread>

// The path is made absolute here, so a later change of the working directory does not move the
// store. Once m_path is set, filePath() returns it and the base name passed on plays no part in
// it.
ProfileStore ProfileStore::atPath(const QString &path)
{
    ProfileStore store(QFileInfo(path).completeBaseName());
    store.m_path = QFileInfo(path).absoluteFilePath();
    return store;
}

bool ProfileStore::canRead() const
{
    QFile file(filePath());
    // The type is checked first: opening a pipe could block. Opening the file then shows that it
    // can be read, rather than trusting its permission bits.
    return QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly);
}

bool ProfileStore::canWrite() const
{
    const QFileInfo info(filePath());
    return info.exists() ? info.isFile() && info.isWritable()
                         : QFileInfo(info.absolutePath()).isWritable();
}

namespace {

const QString kSection = QLatin1String(kSettingsGroup);

} // namespace

ProfileStore::Group ProfileStore::groupOf(const QString &path, const SettingsSnapshot &snapshot)
{
    Group group;
    // QSettings reads its file whole, decoding what a value writes as a type: a file that would
    // name the sizes Qt allocates is read from a copy without those values.
    QTemporaryFile harmless;
    QString readFrom = path;
    if (SettingsSnapshot::holdsDecodedType(snapshot.content)) {
        const QByteArray copy = SettingsSnapshot::withoutDecodedTypes(snapshot.content);
        if (SettingsSnapshot::holdsDecodedType(copy) || !harmless.open() ||
            harmless.write(copy) != copy.size() || !harmless.flush()) {
            group.error = QStringLiteral("the file cannot be read");
            return group;
        }
        readFrom = harmless.fileName();
    }
    QSettings store(readFrom, QSettings::IniFormat);
    group.found = store.childGroups().contains(kSection);
    group.content = snapshot.content;
    store.beginGroup(kSection);
    const std::map<QString, QString> lines = snapshot.linesOf(kSection);
    for (const QString &key : store.childKeys()) {
        const QVariant value = store.value(key);
        Entry entry;
        entry.key = key;
        entry.text = textOf(value);
        if (const auto line = lines.find(key); line != lines.end()) {
            entry.written = line->second;
            entry.cut = SettingsSnapshot::isCutByComment(entry.written);
        }
        entry.list = value.typeId() == QMetaType::QStringList;
        entry.typed = !entry.list && value.typeId() != QMetaType::QString;
        // A Redis URL that names its sentinels lists them with commas: one value, as written.
        if (entry.list && (entry.text.startsWith(QLatin1String("redis-sentinel://")) ||
                           entry.text.startsWith(QLatin1String("rediss-sentinel://")))) {
            QStringList parts = value.toStringList();
            for (QString &part : parts) {
                part = part.trimmed();
            }
            entry.text = parts.join(u',');
            entry.list = false;
        }
        if (entry.typed) {
            entry.typeSpelling = typeSpellingOf(value);
        }
        group.values.push_back(entry);
    }
    return group;
}

// Each try takes a fresh snapshot and parses again, so a group read while the file changed is
// dropped whole. A read error ends the tries at once; a file that never settles costs five pauses
// of 200 ms, one second at least, before the error comes back.
ProfileStore::Group ProfileStore::readGroup() const
{
    const QString path = filePath();
    for (int attempt = 0; attempt < kSettleAttempts; ++attempt) {
        const SettingsSnapshot before = SettingsSnapshot::read(path);
        if (!before.error.isEmpty()) {
            Group unread;
            unread.error = before.error;
            return unread;
        }
        // A file that an editor is writing in place may be read half-written: it is taken
        // only once it reads the same, before QSettings' reading and a pause after it.
        Group group = groupOf(path, before);
        std::this_thread::sleep_for(kSettlePause);
        if (SettingsSnapshot::read(path).content == before.content) {
            return group;
        }
    }
    Group changing;
    changing.error = QStringLiteral("the file kept changing: it was read %1 times, %2 ms apart, "
                                    "and never the same twice")
                         .arg(kSettleAttempts)
                         .arg(kSettlePause.count());
    return changing;
}

QString ProfileStore::textOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", "));
    }
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString ProfileStore::typeSpellingOf(const QVariant &value)
{
    // Asked first, as an invalid value has no type name for the last line to use. Only a byte
    // array shows its content; another type shows just its name, so a QRect gives "@QRect(...)"
    // with the dots as written.
    if (!value.isValid()) {
        return QStringLiteral("@Invalid()");
    }
    if (value.typeId() == QMetaType::QByteArray) {
        return QStringLiteral("@ByteArray(%1)").arg(QString::fromUtf8(value.toByteArray()));
    }
    return QStringLiteral("@%1(...)").arg(QString::fromLatin1(value.metaType().name()));
}
