#pragma once

#include <QString>

// The program's start-up: loads the settings, runs the main window modally and stores the
// settings that the window holds when it has closed, however it was closed (SIGTERM, SIGINT
// and SIGHUP close it as its close box does).
class CTresqualApp
{
public:
    // applicationName names the settings profile: the executable's name without extension.
    explicit CTresqualApp(const QString &applicationName);

    // Always false: once the window has closed there is no message loop left to run.
    bool InitInstance();

private:
    QString m_applicationName; // the profile's name
};
