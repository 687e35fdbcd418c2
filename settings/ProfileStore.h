#pragma once

#include "settings/RelaySettings.h"

#include <QString>
#include <QVariant>

#include <chrono>
#include <optional>
#include <vector>

struct SettingsSnapshot;

// The only code that touches the settings file: the user's profile
// $XDG_CONFIG_HOME/Kelvarin/<application name>.conf, group "Settings", thirteen values
// that the window keeps and those that it only reads (SourceTakeoverSeconds, StatusListen,
// PublishTo, SourceFrom, the Redis TLS keys...).
// A value that is missing or unreadable gives its default, even where other lines of the file
// are damaged; a failed write is not reported and loses nothing but that write. A path that is
// not a regular file (a folder, a pipe, a link to either or a dangling link), or a file larger
// than 1 MiB, is neither read nor written: the defaults serve. A value written as a type
// (@ByteArray(...)) reads as its default, except SourceAllow, which reads as that spelling so that
// the list is refused rather than read as empty (anyone).
class ProfileStore
{
public:
    // applicationName: the executable's file name without its extension.
    explicit ProfileStore(const QString &applicationName);

    // Reads every value. Creates the file and its folders when they are missing.
    RelaySettings load() const;
    // Writes those of the thirteen values that the file lacks or that differ from what it now
    // says, each in the line that writes it, or at the end of the group "Settings" when none
    // does; every other line stays as it was, byte for byte. Writes nothing
    // when nothing differs. The file is replaced whole (a new file with its mode, renamed over
    // it). A file that could not be read in full is copied to <file>.bak first (replacing an
    // older copy), and then rewritten with every key and group that could be read; nothing is
    // written if that copy cannot be made. May be called any number of times.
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
    // A value of the group "Settings" as the file holds it.
    struct Entry
    {
        QString key;          // as QSettings reads it
        QString text;         // the value as text; a list joined with ", "
        QString written;      // the value as its line writes it; null when no line was found
        bool list = false;    // unquoted commas made the value a list
        bool typed = false;   // written as a type (@ByteArray(...), @Invalid()...): no text
        QString typeSpelling; // how the file writes a typed value (typeSpellingOf())
        bool cut = false;     // an unquoted ';' ended the value before its line did
    };
    // The group "Settings" as the file holds it, for a check of every key.
    struct Group
    {
        bool found = false;        // the file has the group, with at least one key
        QString error;             // why the file was not read, one line; empty when it was
        std::vector<Entry> values; // each key, in QSettings' order (by name)
        QByteArray content;        // the file's bytes that the values were read from
    };
    // How long the file must stay unchanged for readGroup() to take it, and how often it looks.
    static constexpr std::chrono::milliseconds kSettlePause{200};
    static constexpr int kSettleAttempts = 5;
    // The group as QSettings reads the file at path, told apart from what the file writes:
    // snapshot holds its bytes, read just before. Any thread.
    static Group groupOf(const QString &path, const SettingsSnapshot &snapshot);
    // Reads the group once the file has stopped changing: two reads kSettlePause apart find the
    // same bytes, on one of kSettleAttempts tries; otherwise, or for a file that cannot be read
    // or is larger than 1 MiB, only an error. Blocks for kSettlePause at least: any thread.
    Group readGroup() const;

    // A value as text: a list is joined with ", ", anything else that is not text is empty.
    static QString textOf(const QVariant &value);
    // How the file writes a value that is not text, such as "@ByteArray(10.9.9.9)".
    static QString typeSpellingOf(const QVariant &value);
    // A switch as written: "true", "yes", "on" or "1", "false", "no", "off" or "0", in any case;
    // none for anything else.
    static std::optional<bool> switchOf(const QString &text);

private:
    QString m_applicationName; // names the file, as the executable names its profile
    QString m_path;            // the file itself, when not a user's profile
};
