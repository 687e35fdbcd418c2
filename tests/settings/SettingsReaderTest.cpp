// One reader of the settings file in its two modes: what the window takes of a value that
// cannot be used (its default, silently) and what the service says of it (a problem), from the
// same rows of the schema.

#include "settings/SettingsReader.h"
#include "GroupOf.h"
#include "settings/ProfileStore.h"
#include "settings/SettingsSchema.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Reads lines in mode with five rows: each value taken, as the reader's readings of its type
// give it, and each problem named.
struct Read
{
    QStringList taken;    // "key=value"
    QStringList problems; // "key=value: reason"
};

Read read(const QByteArray &lines, SettingsReader::Mode mode)
{
    SettingsReader reader(mode, 5);
    Read result;
    reader.read(groupOf(lines), {},
                [&](const SettingKey &key, int row, const ProfileStore::Entry &entry) {
                    const QString text = reader.text(key, entry);
                    QString value;
                    switch (key.type) {
                    case SettingType::Port:
                    case SettingType::Count:
                        value = QString::number(reader.number(key, row, text));
                        break;
                    case SettingType::Switch:
                        value = reader.switchOf(key, row, text) ? QStringLiteral("true")
                                                                : QStringLiteral("false");
                        break;
                    case SettingType::Path:
                        value = reader.path(key, row, text);
                        break;
                    case SettingType::Text:
                    case SettingType::AddressList:
                        value = text;
                        break;
                    }
                    result.taken << key.keyOf(row) + u'=' + value;
                });
    for (const SettingsReader::Problem &problem : reader.problems()) {
        result.problems << problem.key + u'=' + problem.value + QStringLiteral(": ") +
                               problem.reason;
    }
    return result;
}

struct Case
{
    const char *line;
    const char *lenient; // what the window takes; empty: nothing
    const char *strict;  // the service's problem; empty: none
};

TEST(SettingsReader, TheWindowTakesTheDefaultWhereTheServiceNamesAProblem)
{
    const Case cases[] = {
        {"Port4ZOLT=4321", "Port4ZOLT=4321", ""},
        {"Port4ZOLT=70000", "Port4ZOLT=70000",
         "Port4ZOLT=70000: not a port number from 1 to 65535"},
        {"Port4ZOLT=1, 2", "Port4ZOLT=1234", "Port4ZOLT=1, 2: not a port number from 1 to 65535"},
        {"Port4Tablo03=abc", "Port4Tablo03=1234",
         "Port4Tablo03=abc: not a port number from 1 to 65535"},
        {"JournalLimitMiB=-5", "JournalLimitMiB=1024",
         "JournalLimitMiB=-5: not a number of MiB from 0 to 1073741824"},
        // A comment after a value is refused whatever the value, after '#' or ';' alike; the
        // window keeps the default.
        {"JournalLimitMiB=5 # MiB", "",
         "JournalLimitMiB=5 # MiB: the value goes on with a comment; a comment must stand on a "
         "line of its own, starting with ; or #"},
        {"Port4Tablo03=4002 ; the late board", "",
         "Port4Tablo03=4002 ; the late board: the value goes on with a comment; a comment must "
         "stand on a line of its own, starting with ; or #"},
        {"SourceTakeoverSeconds=90000", "SourceTakeoverSeconds=90000",
         "SourceTakeoverSeconds=90000: not a number of seconds from 0 to 86400"},
        {"StopWhenSourceCloses=maybe", "StopWhenSourceCloses=true",
         "StopWhenSourceCloses=maybe: neither true nor false"},
        {"StopWhenSourceCloses= Off ", "StopWhenSourceCloses=false", ""},
        {"RecordTo=recordings", "RecordTo=recordings", "RecordTo=recordings: not an absolute path"},
        {"Address4Tablo02=10, 0, 0, 5", "Address4Tablo02=", ""},
        {"SourceAllow=10.0.0.0/8, 10.1.0.0/16", "SourceAllow=10.0.0.0/8, 10.1.0.0/16", ""},
        {"SourceAllow=@ByteArray(10.9.9.9)", "SourceAllow=@ByteArray(10.9.9.9)",
         "SourceAllow=@ByteArray(10.9.9.9): a value written as a type (@ByteArray(...), "
         "@Variant(...), @Invalid()...) is no setting: write it as plain text"},
        {"Port4Zolt=1", "", "Port4Zolt=1: unknown key; did you mean Port4ZOLT?"},
        {"Adress4Tablo04=10.0.0.4", "",
         "Adress4Tablo04=10.0.0.4: unknown key; did you mean "
         "Address4Tablo04?"},
        {"Address4Tablo06=10.0.0.6", "",
         "Address4Tablo06=10.0.0.6: no such scoreboard: they are numbered 01 to 5"},
        {"Colour=blue", "", "Colour=blue: unknown key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const QByteArray line = QByteArray(c.line) + '\n';
        const Read lenient = read(line, SettingsReader::Mode::Lenient);
        EXPECT_EQ(lenient.taken,
                  *c.lenient ? QStringList{QString::fromUtf8(c.lenient)} : QStringList{});
        EXPECT_EQ(lenient.problems, QStringList{});
        const Read strict = read(line, SettingsReader::Mode::Strict);
        EXPECT_EQ(strict.problems,
                  *c.strict ? QStringList{QString::fromUtf8(c.strict)} : QStringList{});
    }
}

// Every row's name is its own, its key is found again, and its default is a value of its type.
TEST(SettingsSchema, EveryRowIsFoundAndItsDefaultIsAValueOfItsType)
{
    std::set<QString> names;
    for (const SettingKey &key : kSettingKeys) {
        SCOPED_TRACE(key.name);
        EXPECT_TRUE(names.insert(QString::fromLatin1(key.name)).second);
        const int row = key.isRow() ? 7 : 0;
        const SettingsSchema::Match match = SettingsSchema::find(key.keyOf(row));
        EXPECT_EQ(match.key, &key);
        EXPECT_EQ(match.row, row);
        if (key.type == SettingType::Port || key.type == SettingType::Count) {
            EXPECT_GE(key.defaultNumber(), key.low);
            EXPECT_LE(key.defaultNumber(), key.high);
            EXPECT_EQ(QString::number(key.defaultNumber()), QString::fromLatin1(key.defaultValue));
        }
        EXPECT_NE(QString::fromLatin1(key.actsIn), QString());
        EXPECT_EQ(SettingsSchema::likelyKey(key.keyOf(row).toLower(), 64), key.keyOf(row));
    }
    EXPECT_EQ(SettingsSchema::find(QStringLiteral("Address4Tablo1")).key, nullptr);
    EXPECT_EQ(SettingsSchema::find(QStringLiteral("Address4Tablo123")).key, nullptr);
}

} // namespace
