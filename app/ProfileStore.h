#pragma once

#include "app/RelaySettings.h"

#include <QString>
#include <QVariant>

#include <vector>

// The only code that touches the settings file: the user's profile
// $XDG_CONFIG_HOME/Kelvarin/<application name>.conf, group "Settings", thirteen values
// that the window keeps and four that it only reads (SourceTakeoverSeconds, StatusListen,
// PublishTo, SourceFrom).
// A value that is missing or unreadable gives its default, even where other lines of the file
// are damaged; a failed write is not reported and loses nothing but that write. A path that is
// not a regular file (a folder, a pipe, a link to either or a dangling link) is neither read
// nor written: the defaults serve.
class ProfileStore
{
public:
    // applicationName: the executable's file name without its extension.
    explicit ProfileStore(const QString &applicationName);

    // Reads the seventeen values. Creates the file and its folders when they are missing.
    RelaySettings load() const;
    // Writes the thirteen values and keeps every other key and group the file holds. Before the
    // first write of a file that could not be read in full, copies it to <file>.bak (replacing
    // an older copy), and writes nothing if that copy cannot be made. May be called any number
    // of times.
    void save(const RelaySettings &settings) const;

    // The file's path, for the operator and for tests.
    QString filePath() const;

    // The service's side (ProfileFile.cpp).
    // A store of the settings file at path, instead of a user's profile.
    static ProfileStore atPath(const QString &path);
    // The file exists and can be read (load() would create a missing one).
    bool canRead() const;
    // The file, or the folder that would hold it, can be written.
    bool canWrite() const;
    // The group "Settings" as the file holds it, for a check of every key.
    struct Group
    {
        bool found = false; // the file has the group, with at least one key
        // Each key with its value as text, in the file's order; a list (what an unquoted value
        // with commas reads as) joined with ", ".
        std::vector<std::pair<QString, QString>> values;
    };
    Group readGroup() const;

    // A value as text: a list is joined with ", ", anything else that is not text is empty.
    static QString textOf(const QVariant &value);

private:
    QString m_applicationName; // names the file, as the executable names its profile
    QString m_path;            // the file itself, when not a user's profile
};
