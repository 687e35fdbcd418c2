#pragma once

#include "app/RelaySettings.h"

#include <QString>

// The only code that touches the settings file: the user's profile
// $XDG_CONFIG_HOME/Kelvarin/<application name>.conf, group "Settings", thirteen values.
// A value that is missing or unreadable gives its default, even where other lines of the file
// are damaged; a failed write is not reported and loses nothing but that write. A path that is
// not a regular file (a folder, a pipe, a link to either or a dangling link) is neither read
// nor written: the defaults serve.
class ProfileStore
{
public:
    // applicationName: the executable's file name without its extension.
    explicit ProfileStore(const QString &applicationName);

    // Reads the thirteen values. Creates the file and its folders when they are missing.
    RelaySettings load() const;
    // Writes the thirteen values and keeps every other key and group the file holds. Before the
    // first write of a file that could not be read in full, copies it to <file>.bak (replacing
    // an older copy), and writes nothing if that copy cannot be made. May be called any number
    // of times.
    void save(const RelaySettings &settings) const;

    // The file's path, for the operator and for tests.
    QString filePath() const;

private:
    QString m_applicationName; // names the file, as the executable names its profile
};
