#include "app/ProfileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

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
    // Where QSettings keeps a user's INI profile of that company and application, computed
    // afresh so that a changed XDG_CONFIG_HOME is always honoured.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           kCompany + u'/' + m_applicationName + QStringLiteral(".conf");
}

RelaySettings ProfileStore::load() const
{
    RelaySettings settings;
    const QString path = filePath();
    // The profile exists once it has been opened, read or written. Failing to create it
    // changes nothing: the defaults serve.
    if (QDir().mkpath(QFileInfo(path).absolutePath()) && !QFileInfo::exists(path)) {
        QFile(path).open(QIODevice::WriteOnly);
    }

    QSettings store(path, QSettings::IniFormat);
    if (store.status() != QSettings::NoError) {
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
    return settings;
}

void ProfileStore::save(const RelaySettings &settings) const
{
    QSettings store(filePath(), QSettings::IniFormat);
    store.beginGroup(kSection);
    store.setValue(QStringLiteral("Port4ZOLT"), QString::number(settings.m_nServerPort));
    for (int n = 1; n <= 5; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        store.setValue(addressKey(n), settings.m_strClientAddress[i]);
        store.setValue(portKey(n), QString::number(settings.m_nClientPort[i]));
    }
    store.endGroup();
    // The result is not looked at: a profile that cannot be written costs only this write.
    store.sync();
}
