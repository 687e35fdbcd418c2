#include "service/SettingsLoader.h"

#include "log/EventLog.h"

#include <QMetaObject>

SettingsLoader::SettingsLoader(ProfileStore file, int slotCount, QObject *parent)
    : QObject(parent)
    , m_file(std::move(file))
    , m_slotCount(slotCount)
{}

SettingsLoader::~SettingsLoader()
{
    // What the reader posts once it is done is dropped with this object.
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

void SettingsLoader::request()
{
    if (m_reader.joinable()) {
        m_again = true;
        return;
    }
    m_reader = std::thread([this] {
        const ServiceSettings settings = ServiceSettings::read(m_file, m_slotCount);
        QMetaObject::invokeMethod(
            this, [this, settings] { finish(settings); }, Qt::QueuedConnection);
    });
}

void SettingsLoader::finish(const ServiceSettings &settings)
{
    m_reader.join();
    // Nothing that stops a reload, and said at each: a slip stays in sight until it is mended.
    for (const SettingsProblem &warning : settings.warnings) {
        EventLog::record(EventLog::Priority::Warning,
                         QStringLiteral("settings file ") + warning.at(m_file.filePath()));
    }
    emit loaded(settings);
    if (m_again) {
        m_again = false;
        request();
    }
}
