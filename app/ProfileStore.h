#pragma once

#include "app/RelaySettings.h"

#include <QString>

// The only code that touches the settings file: the user's profile
// $XDG_CONFIG_HOME/Kelvarin/<application name>.conf, group "Settings", eleven values.
// A value that is missing or unreadable gives its default; a failed write is not reported
// and loses nothing but that write.
class ProfileStore
{
public:
    // applicationName: the executable's file name without its extension.
    explicit ProfileStore(const QString &applicationName);

    // Reads the eleven values. Creates the file and its folders when they are missing.
    RelaySettings load() const;
    // Writes the eleven values.
    void save(const RelaySettings &settings) const;

    // The file's path, for the operator and for tests.
    QString filePath() const;

private:
    QString m_applicationName; // names the file, as the executable names its profile
};
