#pragma once

#include "service/ServiceSettings.h"
#include "settings/ProfileStore.h"

#include <QObject>

#include <thread>

// Reads and checks the service's settings file on a thread of its own, so that a large, slow
// or changing file never holds up the thread that relays; the result comes back through the
// event loop. One read at a time: requests during a read make one more read after it, however
// many they are. Created, asked and destroyed on one thread, whose event loop runs.
class SettingsLoader : public QObject
{
    Q_OBJECT

public:
    SettingsLoader(ProfileStore file, int slotCount, QObject *parent = nullptr);
    // Waits for a read under way; its result is dropped.
    ~SettingsLoader() override;

    // Reads the file now, or once the read under way has ended.
    void request();

signals:
    // A read has ended: the settings, or the problems that make them unusable.
    void loaded(const ServiceSettings &settings);

private:
    // On the loader's own thread: ends the read that produced settings.
    void finish(const ServiceSettings &settings);

    ProfileStore m_file;  // the settings file
    int m_slotCount;      // how many scoreboards the settings may list
    std::thread m_reader; // the read under way, until finish() joins it
    bool m_again = false; // a request came during the read under way
};
