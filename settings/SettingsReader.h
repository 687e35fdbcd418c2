#pragma once

#include "settings/ProfileStore.h"
#include "settings/SettingsSchema.h"

#include <QString>

#include <functional>
#include <vector>

// The group "Settings" of a settings file read against the schema, in one of two modes:
// leniently, as the window reads it (a value that cannot be used gives its default, and nothing
// is said), or strictly, as the service checks it (each such value, each value written as a type
// and each unknown key is a problem: the key, the value as written and why). What a value means
// to a program is the program's: the reader hands each entry of a known key to it, with the
// readings of its type (number(), switchOf(), path(), text()) to use. Any thread.
class SettingsReader
{
public:
    enum class Mode { Lenient, Strict };
    struct Problem
    {
        QString key;
        QString value;
        QString reason;
    };
    // The most problems named; the others are only counted.
    static constexpr std::size_t kMaxProblems = 50;

    // What a program does with an entry of a key it may read: the key's row of the schema, the
    // scoreboard row (1 to the reader's row count; 0 for a key that is no row's), the entry.
    using Take =
        std::function<void(const SettingKey &key, int row, const ProfileStore::Entry &entry)>;
    // A program's own look at an entry before its key is looked up: true when it found a problem
    // in it, and the entry is read no further.
    using Screen = std::function<bool(const ProfileStore::Entry &entry)>;

    // rowCount: how many scoreboard rows the program has; the keys of any other row are none of
    // its own (in strict mode, a problem each).
    SettingsReader(Mode mode, int rowCount);

    // Reads each entry of group in the group's order: in strict mode a value written as a type is
    // a problem; screen (if any) looks at it; then take() is given each entry of a known key of a
    // known row, and strict mode names each other key, with the key it most likely means. An
    // entry whose line goes on with a comment after its value (after a ';' anywhere or a '#'
    // after a space, outside quotes) is not taken: a problem in strict mode, its key's default
    // in lenient mode.
    void read(const ProfileStore::Group &group, const Screen &screen, const Take &take);

    // A Port's or a Count's value: the whole number written. One that is not of the type gives
    // the key's default, silently (lenient: a port any 32-bit number, a count any that is not
    // negative), or as a problem (strict: a number within the row's range), the number read then
    // kept as it is.
    long long number(const SettingKey &key, int row, const QString &value);
    // A Switch's value; the default when it is neither true nor false (strict: a problem).
    bool switchOf(const SettingKey &key, int row, const QString &value);
    // A Path's value, trimmed; strict: one that is not empty nor absolute is a problem.
    QString path(const SettingKey &key, int row, const QString &value);
    // The value of entry as text. Strict: the text read, a list joined with ", ". Lenient: a
    // value that QSettings reads as a list or a type gives the default, except for an
    // AddressList, whose list means the same list and whose type spelling is kept, so that the
    // list is refused rather than read as empty (anyone).
    QString text(const SettingKey &key, const ProfileStore::Entry &entry) const;

    // Names a problem (strict mode; lenient mode names none), up to kMaxProblems.
    void problem(const QString &key, const QString &value, const QString &reason);
    const std::vector<Problem> &problems() const { return m_problems; }
    // How many problems were found beyond kMaxProblems.
    std::size_t unlisted() const { return m_unlisted; }
    Mode mode() const { return m_mode; }
    int rowCount() const { return m_rowCount; }

private:
    Mode m_mode;                     // how a value that cannot be used is taken
    int m_rowCount;                  // scoreboard rows 1 to this are the program's
    std::vector<Problem> m_problems; // in the order found
    std::size_t m_unlisted = 0;      // problems beyond kMaxProblems
};
